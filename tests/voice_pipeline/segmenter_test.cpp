#include "voice/pipeline/segmenter.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "scripted_vad_model.hpp"
#include "speech_audio.hpp"

namespace tolvek::voice {
namespace {

using test::F;
constexpr std::uint64_t kT0Ms = 7'000;

CapturedPacket packet_of(std::span<const float> samples, std::uint64_t timestamp_ns, std::uint64_t stream) {
  CapturedPacket p;
  p.pcm.resize(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
    p.pcm[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff);
    p.pcm[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  p.timestamp_ns = timestamp_ns;
  p.sample_rate = 16000;
  p.stream_id = stream;
  return p;
}

// A segmenter thread fed with 10 ms packets of `audio`; what it queued and told once its input ended.
struct SegmentedRun {
  std::vector<SpeechSegment> segments;
  std::vector<SpeechWorkerEvent> events;
  bool speech_active_at_end = true;
};

SegmentedRun run_segmenter(const std::vector<float>& audio, std::function<Result<SpeechDetector>()> load,
                           std::uint64_t stream_change_at = std::numeric_limits<std::uint64_t>::max()) {
  auto [packet_sender, packet_receiver] = runtime::make_bounded_channel<CapturedPacket>(1000);
  auto [event_sender, event_receiver] = runtime::make_bounded_channel<SpeechWorkerEvent>(64);
  auto queue = std::make_shared<DecodeQueue>();
  auto progress = std::make_shared<SpeechProgress>();
  const std::uint64_t workers_before = speech_worker_count();
  SegmenterInputs inputs{.model_path = {}, .packets = std::move(packet_receiver), .queue = queue,
                         .events = std::move(event_sender), .progress = progress, .stop = new_speech_stop_flag(),
                         .load_detector = std::move(load)};
  auto thread = spawn_voice_segmenter_thread("tolvek-voice-segmenter", std::move(inputs));
  EXPECT_TRUE(thread.has_value());
  {
    auto sender = std::move(packet_sender);
    for (std::size_t at = 0; at < audio.size(); at += 160) {
      const std::size_t n = std::min<std::size_t>(160, audio.size() - at);
      const std::uint64_t stream = at >= stream_change_at ? 2 : 1;
      // A segmenter that failed has let go of its input: what it did not read is in what it queued.
      if (!sender.blocking_send(packet_of(std::span(audio).subspan(at, n), (kT0Ms + at / 16) * 1'000'000, stream))) break;
    }
  }  // the sender goes: the segmenter ends when it has read everything
  if (thread) thread->join();
  SegmentedRun run;
  run.speech_active_at_end = progress->speech_active.load();
  const std::atomic<bool> go_on{false};
  while (queue->segments() > 0) run.segments.push_back(*queue->pop(go_on));
  while (auto e = event_receiver.try_receive()) run.events.push_back(std::move(*e));
  EXPECT_EQ(speech_worker_count(), workers_before) << "the thread gave its slot back";
  return run;
}

// Past the script's end the model hears quiet.
std::function<Result<SpeechDetector>()> scripted_loader(std::deque<float> script) {
  return [script] { return speech_detector_on(std::make_unique<test::ScriptedModel>(script, 0.0f)); };
}

std::deque<float> windows(std::initializer_list<std::pair<std::size_t, float>> spans) {
  return test::probability_runs(spans);
}

std::vector<float> ramp_audio(std::size_t n) {
  std::vector<float> audio(n);
  for (std::size_t i = 0; i < n; ++i) audio[i] = static_cast<float>(i % 1000) / 2000.0f;
  return audio;
}

TEST(Segmenter, CutsEachUtteranceWithItsMarginsAndCaptureTimes) {
  // Speech in windows 40 to 100: start at sample 20 480, end at the first quiet window, 51 712.
  const auto audio = ramp_audio(150 * F);
  const SegmentedRun run = run_segmenter(audio, scripted_loader(windows({{40, 0.0f}, {61, 0.9f}, {49, 0.0f}})));
  ASSERT_FALSE(run.events.empty());
  EXPECT_TRUE(std::holds_alternative<WorkerReady>(run.events.front()));
  EXPECT_EQ(run.events.size(), 1u) << "no failure";
  ASSERT_EQ(run.segments.size(), 1u);
  const SpeechSegment& s = run.segments[0];
  EXPECT_EQ(s.start_ms, kT0Ms + 20'480 * 1000 / 16000);
  EXPECT_EQ(s.end_ms, kT0Ms + 51'712 * 1000 / 16000);
  EXPECT_EQ(s.stream_epoch, 1u);
  EXPECT_EQ(s.pieces, 1u);
  ASSERT_EQ(s.samples.size(), (51'712 + 3'840) - (20'480 - 3'840));
  // The samples are the history's, margins included (the packets went through 16-bit PCM).
  EXPECT_NEAR(s.samples.front(), audio[20'480 - 3'840], 1e-4);
  EXPECT_NEAR(s.samples.back(), audio[51'712 + 3'840 - 1], 1e-4);
  EXPECT_FALSE(run.speech_active_at_end);
}

TEST(Segmenter, ALeadingMarginIsWhatTheHistoryHolds) {
  // Speech from window 2 (sample 1 024): the margin before it is only 1 024 samples long.
  const SegmentedRun run =
      run_segmenter(ramp_audio(100 * F), scripted_loader(windows({{2, 0.0f}, {50, 0.9f}, {48, 0.0f}})));
  ASSERT_EQ(run.segments.size(), 1u);
  EXPECT_EQ(run.segments[0].samples.size(), (52 * F + 3'840) - 0);
  EXPECT_EQ(run.segments[0].start_ms, kT0Ms + 2 * F * 1000 / 16000);
}

TEST(Segmenter, AStreamChangeMidSpeechQueuesTheUtteranceAndStartsANewEpoch) {
  // Speech from window 8 never ends before the stream changes at window 48.
  const SegmentedRun run =
      run_segmenter(ramp_audio(96 * F), scripted_loader(windows({{8, 0.0f}, {200, 0.9f}})), 48 * F);
  ASSERT_GE(run.segments.size(), 1u);
  const SpeechSegment& first = run.segments[0];
  EXPECT_EQ(first.stream_epoch, 1u);
  EXPECT_EQ(first.start_ms, kT0Ms + 8 * F * 1000 / 16000);
  // Up to the last classified window: the hops completed before the change (48 windows).
  EXPECT_EQ(first.end_ms, kT0Ms + 48 * F * 1000 / 16000);
}

TEST(Segmenter, AModelThatCannotLoadEndsTheThreadWithItsReasonAndNoReady) {
  auto bad = [] { return load_speech_detector("/nonexistent/model.bin", 1); };
  const SegmentedRun run = run_segmenter(ramp_audio(10 * F), bad);
  ASSERT_EQ(run.events.size(), 1u);
  const auto* failed = std::get_if<WorkerFailed>(&run.events[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->message.starts_with("Could not load the voice activity model: ")) << failed->message;
}

TEST(Segmenter, FindsEachSpokenQuestionWithTheRealModel) {
  std::vector<float> audio(16000, 0.0f);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spoken;  // capture-clock ms of each sentence
  for (const char* sentence : {"What is the capital of France?", "How would you design a cache?"}) {
    const auto speech = test::spoken(sentence, 16000);
    ASSERT_GT(speech.size(), 8000u) << "espeak-ng or sox failed";
    spoken.emplace_back(kT0Ms + audio.size() / 16, kT0Ms + (audio.size() + speech.size()) / 16);
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.insert(audio.end(), 24000, 0.0f);
  }
  const SegmentedRun run = run_segmenter(audio, [] { return load_speech_detector(TOLVEK_TEST_VAD_MODEL, 1); });
  ASSERT_EQ(run.segments.size(), spoken.size());
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    // espeak-ng's recording starts and ends with its own short silence.
    EXPECT_NEAR(double(run.segments[i].start_ms), double(spoken[i].first), 250) << i;
    EXPECT_NEAR(double(run.segments[i].end_ms), double(spoken[i].second), 400) << i;
    // The leading margin is whole (a second of silence went before); the trailing one is what had
    // arrived when the end was decided.
    const std::uint64_t speech = (run.segments[i].end_ms - run.segments[i].start_ms) * 16;
    EXPECT_GE(run.segments[i].samples.size(), speech + kSegmentMargin) << i;
    EXPECT_LE(run.segments[i].samples.size(), speech + 2 * kSegmentMargin + 16) << i;
  }
}

}  // namespace
}  // namespace tolvek::voice
