// The whole speech pipeline behind the capture thread over an hour of mixed speech and silence: the
// segmenter thread (framing, resampling from 48 kHz, the real voice-activity model on one thread,
// cutting) and the decoder thread (the decode queue, the WAV files, the transcription calls on the
// runtime's workers, the text cleaning), with a transcriber that answers at once. The hour is fed as
// fast as the segmenter takes it, so the figure is CPU per hour of audio: `cpu_percent_of_one_core`
// is what listening costs on top of the capture thread (measured by voice_capture_bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_clocks.hpp"
#include "runtime/runtime.hpp"
#include "speech_audio.hpp"
#include "voice/pipeline/decoder.hpp"
#include "voice/pipeline/segmenter.hpp"

namespace {

using namespace tolvek;
using bench::process_cpu_seconds;
using bench::thread_cpu_seconds;
using bench::wall_seconds;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPacketSamples = kRate / 100;  // 10 ms, as the sound server hands them out
constexpr std::uint64_t kHourPackets = 3600 * 100;

// About a hundred seconds of a conversation's audio as 16-bit samples: questions with pauses from half a
// second to half a minute, some of them room noise, some digital silence (an idle sink's monitor).
std::vector<std::int16_t> conversation_cycle() {
  const std::vector<std::string> sentences = {
      "What is the capital of France?",
      "How would you design a cache for a web service that handles a million requests a day?",
      "Can you explain the difference between a process and a thread?",
      "Tell me about a time you disagreed with your manager and what you did about it.",
      "Why do you want to work here?",
      "What happens when you type an address into the browser and press enter?",
      "Walk me through how you would find the median of a stream of numbers.",
      "Thank you, that is all from me. Do you have any questions?"};
  const std::vector<double> pauses = {0.6, 3, 12, 1.5, 30, 6, 0.8, 20};
  const auto noise = test::synthesised({"synth", "30", "brownnoise", "gain", "-42"}, kRate);
  std::vector<float> audio;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto speech = test::spoken(sentences[i], kRate);
    if (speech.empty() || noise.empty()) return {};
    audio.insert(audio.end(), speech.begin(), speech.end());
    const auto pause = static_cast<std::size_t>(pauses[i] * kRate);
    if (i % 2 == 0)
      audio.insert(audio.end(), pause, 0.0f);
    else
      audio.insert(audio.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(std::min(pause, noise.size())));
  }
  std::vector<std::int16_t> out(audio.size());
  std::ranges::transform(audio, out.begin(),
                         [](float s) { return static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f); });
  return out;
}

voice::CapturedPacket packet_from(const std::vector<std::int16_t>& cycle, std::uint64_t index) {
  voice::CapturedPacket p;
  p.pcm.resize(2 * kPacketSamples);
  const std::size_t from = static_cast<std::size_t>((index * kPacketSamples) % cycle.size());
  for (std::size_t i = 0; i < kPacketSamples; ++i) {
    const auto v = static_cast<std::uint16_t>(cycle[(from + i) % cycle.size()]);
    p.pcm[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    p.pcm[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  p.timestamp_ns = index * 10'000'000;
  p.sample_rate = kRate;
  p.stream_id = 1;
  return p;
}

voice::TranscriptionRequest answer_at_once(base::Bytes) { co_return std::string("What is the capital of France?"); }

void BM_PipelineOverAnHour(benchmark::State& state) {
  const auto cycle = conversation_cycle();
  if (cycle.size() < 60 * kRate) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  // The packets are made beforehand for a cycle's length, so the feeding costs only the copy.
  const std::uint64_t cycle_packets = cycle.size() / kPacketSamples;
  std::vector<voice::CapturedPacket> made;
  for (std::uint64_t i = 0; i < cycle_packets; ++i) made.push_back(packet_from(cycle, i));

  for (auto _ : state) {
    runtime::Runtime runtime{runtime::RuntimeOptions{.workers = 2, .blocking_threads = 1}};
    // Each channel ends when its last sender is gone: the bench lets go of its own with reset().
    auto [packet_sender, packet_receiver] = runtime::make_bounded_channel<voice::CapturedPacket>(1000);
    auto [event_sender, event_receiver] = runtime::make_bounded_channel<voice::SpeechWorkerEvent>(6);
    std::optional packets{std::move(packet_sender)};
    std::optional events{std::move(event_sender)};
    auto queue = std::make_shared<voice::DecodeQueue>();
    auto progress = std::make_shared<voice::SpeechProgress>();
    const voice::SpeechStopFlag stop = voice::new_speech_stop_flag();
    auto transcriber =
        std::make_shared<const std::function<voice::TranscriptionRequest(base::Bytes)>>(answer_at_once);

    const double process_start = process_cpu_seconds();
    const double feeder_start = thread_cpu_seconds();
    const double wall_start = wall_seconds();
    auto segmenter = voice::spawn_voice_segmenter_thread(
        "tolvek-voice-segmenter", voice::SegmenterInputs{.model_path = TOLVEK_BENCH_VAD_MODEL,
                                                         .packets = std::move(packet_receiver),
                                                         .queue = queue,
                                                         .events = *events,
                                                         .progress = progress,
                                                         .stop = stop});
    auto decoder = voice::spawn_voice_decoder_thread(
        "tolvek-voice-decoder", voice::DecoderInputs{.transcriber = transcriber,
                                                     .queue = queue,
                                                     .events = *events,
                                                     .progress = progress,
                                                     .stop = stop,
                                                     .executor = runtime.worker_executor()});
    if (!segmenter || !decoder) {
      state.SkipWithError("the pipeline's threads did not start");
      return;
    }
    // What the pipeline task and the session do with the workers' events: take them, count the
    // transcripts and mark how far the audio has been transcribed.
    std::size_t transcripts = 0;
    std::string failure;
    std::thread session([&, receiver = std::move(event_receiver)]() mutable {
      while (auto event = receiver.blocking_receive()) {
        if (auto* text = std::get_if<voice::WorkerTranscribed>(&*event)) {
          ++transcripts;
          voice::raise_to(progress->transcribed_through_ms, text->end_ms);
        }
        if (auto* failed = std::get_if<voice::WorkerFailed>(&*event)) failure = failed->message;
      }
    });
    for (std::uint64_t i = 0; i < kHourPackets; ++i) {
      voice::CapturedPacket p = made[i % cycle_packets];
      p.timestamp_ns = i * 10'000'000;
      if (!packets->blocking_send(std::move(p))) break;
    }
    const double feeder_cpu = thread_cpu_seconds() - feeder_start;
    packets.reset();
    (void)segmenter->join();
    // The decoder has nothing left once the queue is empty and the last segment's text is in.
    while (queue->segments() > 0 || progress->transcribed_through_ms.load() < progress->queued_through_ms.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double cpu = process_cpu_seconds() - process_start - feeder_cpu;
    const double wall = wall_seconds() - wall_start;
    stop->store(true);
    (void)decoder->join();
    events.reset();
    session.join();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    state.counters["audio_s"] = 3600;
    state.counters["pipeline_cpu_s"] = cpu;
    state.counters["cpu_percent_of_one_core"] = cpu / 3600 * 100;
    state.counters["wall_s"] = wall;
    state.counters["transcripts"] = static_cast<double>(transcripts);
    state.counters["cycle_s"] = static_cast<double>(cycle.size()) / kRate;
  }
}
BENCHMARK(BM_PipelineOverAnHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
