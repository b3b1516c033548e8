// The speech detector with the real voice-activity model on one thread, over espeak-ng questions
// with pauses between them: its real-time factor (audio seconds per second of CPU; goal at least
// 60x, and at least whisper.cpp's own), beside whisper.cpp's own voice-activity detection as its
// example program runs it (the whole recording at once, then its segments) on the same audio and
// model, and the delay from the detected end of each utterance to its segment being queued: the
// audio that had to arrive after that end, plus the wall time of the call that found it (goal: the
// 240 ms margin plus under 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_clocks.hpp"
#include "speech_audio.hpp"
#include "voice/pipeline/vad.hpp"
#include "whisper.h"

namespace {

using namespace tolvek;
using bench::thread_cpu_seconds;
using bench::wall_seconds;

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrame = 160;

struct Audio {
  std::vector<float> samples;
  std::vector<std::uint64_t> speech_ends;  // sample index where each utterance's audio ends
};

Audio questions_with_pauses() {
  Audio audio;
  audio.samples.assign(kRate, 0.0f);
  for (int round = 0; round < 3; ++round)
    for (const char* sentence : {"What is the capital of France?", "How would you design a cache for a web service?",
                                 "Can you explain the difference between a process and a thread?"}) {
      const auto speech = test::spoken(sentence, kRate);
      audio.samples.insert(audio.samples.end(), speech.begin(), speech.end());
      audio.speech_ends.push_back(audio.samples.size());
      audio.samples.insert(audio.samples.end(), 2 * kRate, 0.0f);
    }
  return audio;
}

void BM_SpeechDetector(benchmark::State& state) {
  const Audio audio = questions_with_pauses();
  if (audio.speech_ends.empty() || audio.samples.size() < 10 * kRate) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  for (auto _ : state) {
    auto detector = voice::load_speech_detector(TOLVEK_BENCH_VAD_MODEL, 1);
    if (!detector) {
      state.SkipWithError(detector.error().c_str());
      return;
    }
    std::vector<double> delays_ms;
    double longest_call_ms = 0;
    const double cpu_start = thread_cpu_seconds();
    for (std::size_t at = 0; at < audio.samples.size(); at += kFrame) {
      const std::size_t n = std::min(kFrame, audio.samples.size() - at);
      const double call_start = wall_seconds();
      auto events = voice::detect_speech_windows(*detector, std::span(audio.samples).subspan(at, n));
      const double call_ms = (wall_seconds() - call_start) * 1e3;
      longest_call_ms = std::max(longest_call_ms, call_ms);
      if (!events) {
        state.SkipWithError(events.error().c_str());
        return;
      }
      for (const auto& e : *events) {
        if (e.kind != voice::SpeechEvent::Kind::end) continue;
        const double fed = static_cast<double>(at + n);
        delays_ms.push_back((fed - static_cast<double>(e.end)) * 1000.0 / kRate + call_ms);
      }
    }
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double audio_s = static_cast<double>(audio.samples.size()) / kRate;
    std::ranges::sort(delays_ms);
    state.counters["audio_s"] = audio_s;
    state.counters["cpu_s"] = cpu;
    state.counters["real_time_factor"] = cpu > 0 ? audio_s / cpu : 0;
    state.counters["utterances"] = static_cast<double>(audio.speech_ends.size());
    state.counters["ends_found"] = static_cast<double>(delays_ms.size());
    if (!delays_ms.empty()) {
      state.counters["end_to_queued_min_ms"] = delays_ms.front();
      state.counters["end_to_queued_median_ms"] = delays_ms[delays_ms.size() / 2];
      state.counters["end_to_queued_max_ms"] = delays_ms.back();
    }
    state.counters["longest_call_ms"] = longest_call_ms;
  }
}
BENCHMARK(BM_SpeechDetector)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void quiet_log(enum ggml_log_level, const char*, void*) {}

// What whisper.cpp's voice-activity example does, on one thread: the model over the whole
// recording, then the segments from its probabilities.
void BM_WhisperVadExample(benchmark::State& state) {
  const Audio audio = questions_with_pauses();
  if (audio.samples.size() < 10 * kRate) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  whisper_log_set(quiet_log, nullptr);
  for (auto _ : state) {
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;
    params.use_gpu = false;
    whisper_vad_context* vad = whisper_vad_init_from_file_with_params(TOLVEK_BENCH_VAD_MODEL, params);
    if (!vad) {
      state.SkipWithError("whisper.cpp could not load the model");
      return;
    }
    const double cpu_start = thread_cpu_seconds();
    const bool detected = whisper_vad_detect_speech(vad, audio.samples.data(), static_cast<int>(audio.samples.size()));
    whisper_vad_segments* segments = detected ? whisper_vad_segments_from_probs(vad, whisper_vad_default_params()) : nullptr;
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double audio_s = static_cast<double>(audio.samples.size()) / kRate;
    state.counters["audio_s"] = audio_s;
    state.counters["cpu_s"] = cpu;
    state.counters["real_time_factor"] = cpu > 0 ? audio_s / cpu : 0;
    state.counters["segments"] = segments ? whisper_vad_segments_n_segments(segments) : -1;
    if (segments) whisper_vad_free_segments(segments);
    whisper_vad_free(vad);
    if (!detected) state.SkipWithError("whisper.cpp's detection failed");
  }
}
BENCHMARK(BM_WhisperVadExample)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

