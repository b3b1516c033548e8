// Spoken speech on a private sound server through the real capture, speech detection and pipeline of
// a Listen session: it becomes a transcribed turn in the local transcript, an event at the platform
// and a status; speech that starts just after listening began is sent from its first syllable; a
// silent output is warned about until the first sound; the stop and the exit leave no speech worker
// behind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "base/base64.hpp"

#include "listen_run_fixture.hpp"
#include "support/sound_server.hpp"
#include "voice/session/listen_watches.hpp"
#include "voice/session/speech_exit.hpp"
#include "voice/pipeline/speech_workers.hpp"

namespace tolvek::voice::test {
namespace {

using tolvek::test::Playback;
using tolvek::test::PrivateSoundServer;

constexpr std::size_t kWavRate = 16000;  // what the transcription request carries

// The samples of a transcription request's WAV (mono 16-bit, after its 44-byte header).
std::vector<std::int16_t> request_samples(const bj::object& body) {
  auto wav = base::base64_decode(std::string_view(body.at("audio").as_string()));
  if (!wav || wav->size() < 44) return {};
  std::vector<std::int16_t> samples((wav->size() - 44) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((*wav)[44 + 2 * i] | ((*wav)[45 + 2 * i] << 8)));
  return samples;
}

// The best normalised correlation of `part` anywhere in `heard`.
double found_in(const std::vector<std::int16_t>& heard, std::span<const std::int16_t> part) {
  double best = 0.0;
  double pp = 0.0;
  for (auto v : part) pp += static_cast<double>(v) * v;
  for (std::size_t lag = 0; lag + part.size() <= heard.size(); ++lag) {
    double dot = 0.0, hh = 0.0;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const double h = heard[lag + i];
      dot += h * part[i];
      hh += h * h;
    }
    if (hh > 0 && pp > 0) best = std::max(best, dot / std::sqrt(hh * pp));
  }
  return best;
}

class ListenAudioRun : public ListenRun {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
    ASSERT_TRUE(server_.set_default_sink("speakers"));
    listen_.set_transcript_text(kHeard);
  }
  // Starts a regular session and waits until it listens.
  std::string start_listening() {
    auto started = answered("voice_start", start_args());
    EXPECT_EQ(text_of(started, "phase"), "connecting");
    EXPECT_EQ(started.at("active"), true);
    const std::string id = text_of(started, "sessionId");
    EXPECT_TRUE(waits_for([&] { return stored_status().phase == "listening"; }));
    EXPECT_TRUE(stored_status().listen_limit);  // the regular session's limit is shown
    return id;
  }
  void speak(const std::string& text) {
    auto wav = tolvek::test::make_speech_wav(server_.dir(), text, kRate, 2);
    ASSERT_TRUE(wav) << "espeak-ng or sox failed";
    Playback playing(tolvek::test::play_wav(*wav, "speakers"));
    EXPECT_EQ(playing.wait(), 0);
  }

  // The session runs on the test's clock, which moves a quarter of a second at a time until `done`
  // holds: the seconds a watch waits pass in an instant.
  void run_on_test_clock() { services_->clock = clock_; }
  bool advance_until(const std::function<bool()>& done) {
    return waits_for([&] {
      if (done()) return true;
      clock_->advance(std::chrono::milliseconds(250));
      return false;
    });
  }

  PrivateSoundServer server_;
  std::shared_ptr<FakeListenClock> clock_ = std::make_shared<FakeListenClock>();
};

TEST_F(ListenAudioRun, SpokenSpeechBecomesATranscribedTurnAnEventAndAStatus) {
  const std::string id = start_listening();
  speak("What is the capital of France? I would really like to know.");
  ASSERT_TRUE(waits_for([&] { return !listen_.session(id)->events.empty(); }));
  EXPECT_FALSE(listen_.transcription_bodies().empty());
  EXPECT_TRUE(status_seen([&](const bj::object& s) {
    return text_of(s, "transcript") == kHeard && text_of(s, "sessionId") == id && text_of(s, "phase") == "listening";
  }));
  std::ifstream transcript(transcript_path(id));
  std::string header, turn;
  ASSERT_TRUE(std::getline(transcript, header));
  ASSERT_TRUE(std::getline(transcript, turn));
  EXPECT_EQ(bj::parse(turn).at("text"), kHeard);

  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  ASSERT_TRUE(waits_for([] { return speech_worker_count() == 0 && registered_speech_stop_flags() == 0; }));
  EXPECT_FALSE(status_seen([](const bj::object& s) { return text_of(s, "phase") == "error"; }));
}

// Speech that begins the moment Listen shows "listening" (here 0.3 s after it) is sent whole: the
// first request's audio holds the question's very first syllable, the requests together its end.
TEST_F(ListenAudioRun, SpeechRightAfterListeningBeginsIsSentFromItsFirstSyllable) {
  auto wav = tolvek::test::make_speech_wav(server_.dir(), "What is the capital of France?", kRate, 2);
  ASSERT_TRUE(wav) << "espeak-ng or sox failed";
  const auto late = server_.dir() / "late-question.wav";
  ASSERT_EQ(tolvek::test::run_process({"sox", wav->string(), late.string(), "pad", "0.3", "0"}).exit_code, 0);
  auto reference = tolvek::test::wav_mono_samples(*wav, kWavRate);
  ASSERT_TRUE(reference);
  std::size_t onset = 0;
  while (onset < reference->size() && std::abs((*reference)[onset]) < 1000) ++onset;
  constexpr std::size_t kPiece = kWavRate / 10;
  ASSERT_GT(reference->size(), onset + 4 * kPiece);
  std::size_t last = reference->size();
  while (last > onset && std::abs((*reference)[last - 1]) < 1000) --last;
  const std::span<const std::int16_t> first_syllable(reference->data() + onset, kPiece);
  // The last 100 ms before the fading tail, whose faint hiss two resamplers render differently.
  const std::span<const std::int16_t> last_syllable(reference->data() + last - 2 * kPiece, kPiece);

  const std::string id = start_listening();
  Playback playing(tolvek::test::play_wav(late, "speakers"));
  EXPECT_EQ(playing.wait(), 0);
  ASSERT_TRUE(waits_for([&] { return !listen_.session(id)->events.empty(); }));
  const auto bodies = listen_.transcription_bodies();
  ASSERT_FALSE(bodies.empty());
  std::vector<std::int16_t> heard_first = request_samples(bodies.front());
  std::vector<std::int16_t> heard_all;
  for (const auto& body : bodies) {
    const auto samples = request_samples(body);
    heard_all.insert(heard_all.end(), samples.begin(), samples.end());
  }
  EXPECT_GT(found_in(heard_first, first_syllable), 0.9) << "the question's start was cut";
  EXPECT_GT(found_in(heard_all, last_syllable), 0.9) << "the question's end was cut";
}

// Nothing but silence from the output: once the session has listened a while it warns that no system
// audio has come, and the first sound clears the warning again.
TEST_F(ListenAudioRun, ASilentOutputWarnsAfterAWhileAndTheFirstSoundClearsTheWarning) {
  run_on_test_clock();
  const std::string id = start_listening();
  const std::uint64_t listening_at = clock_->now_ns();
  EXPECT_FALSE(stored_status().warning);
  auto warned = [&] {
    return status_seen([&](const bj::object& s) {
      return text_of(s, "warning") == "SYSTEM_AUDIO_SILENT" && text_of(s, "sessionId") == id && s.at("active") == true;
    });
  };
  // The clock stops moving once the warning is there: it came no earlier than this.
  ASSERT_TRUE(advance_until(warned));
  EXPECT_GE(std::chrono::nanoseconds(clock_->now_ns() - listening_at), kSilentStartWarning);
  EXPECT_EQ(stored_status().warning, std::optional<std::string>("SYSTEM_AUDIO_SILENT"));
  const std::size_t seen = statuses().size();

  speak("What is the capital of France?");
  ASSERT_TRUE(waits_for([&] { return !stored_status().warning; }));
  const auto after = statuses();
  ASSERT_GT(after.size(), seen);
  EXPECT_TRUE(std::any_of(after.begin() + static_cast<std::ptrdiff_t>(seen), after.end(), [&](const bj::object& s) {
    return s.at("warning").is_null() && text_of(s, "sessionId") == id;
  })) << "the cleared warning is shown";
  EXPECT_EQ(stored_status().session_id, std::optional<std::string>(id));
}

// A session that ends while it warns leaves no warning behind.
TEST_F(ListenAudioRun, TheSilentAudioWarningEndsWithTheSession) {
  run_on_test_clock();
  const std::string id = start_listening();
  ASSERT_TRUE(advance_until([&] { return stored_status().warning.has_value(); }));
  auto stopped = answered("voice_stop");
  EXPECT_TRUE(stopped.at("warning").is_null());
  EXPECT_FALSE(stored_status().warning);
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  EXPECT_TRUE(statuses().back().at("warning").is_null());
}

TEST_F(ListenAudioRun, ExitWhileListeningStopsEveryWorker) {
  const std::string id = start_listening();
  EXPECT_GT(speech_worker_count(), 0u);
  shutdown_speech_workers(app_);
  EXPECT_FALSE(running_id());
  EXPECT_EQ(speech_worker_count(), 0u);
  ASSERT_TRUE(waits_for([&] { return ended_once(id); }));
  ASSERT_TRUE(waits_for([] { return registered_speech_stop_flags() == 0; }));
}

}  // namespace
}  // namespace tolvek::voice::test
