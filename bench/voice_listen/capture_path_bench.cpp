// Listen's capture path on its own, against a private sound server's null sink: the capture thread,
// the capture link, the pipeline task, the segmenter on the real speech model and the decoder with
// a transcriber that answers at once. It measures what batching the hand-offs may cost in delay:
// - packet_delay_ms_*: from the last sample of a packet playing in the sink (the capture's own stamp,
//   which counts what the sound server still buffers) to a task like the pipeline's taking it off
//   the capture link (median, 99th percentile, maximum), and packets_audio_ratio: the audio taken
//   over the time it took (1.0: nothing lost), with packet_gaps (stamps that jump by more than 10 ms);
// - segment_delay_ms_*: from the end of a spoken phrase, where the speech detector put it, to the
//   segment being queued for transcription (mean and maximum over the phrases).
//
// The packet phase lasts TOLVEK_LISTEN_BENCH_SECONDS (default 10).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "support/sound_server.hpp"
#include "voice/pipeline/capture_link.hpp"
#include "voice/pipeline/segmenter.hpp"
#include "voice/pipeline/speech_pipeline.hpp"
#include "voice/pipeline/speech_pipeline_input.hpp"

namespace {

using namespace tolvek;
constexpr std::uint32_t kRate = 48000;

double phase_seconds() {
  const char* text = std::getenv("TOLVEK_LISTEN_BENCH_SECONDS");
  const double s = text ? std::atof(text) : 0.0;
  return s > 0 ? s : 10.0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

struct PacketFigures {
  std::vector<double> delays_ms;
  std::uint64_t audio_ns = 0;
  std::uint64_t elapsed_ns = 0;
  std::uint64_t gaps = 0;
};

// Takes packets off the link as the pipeline's forwarder does, for `seconds`.
boost::asio::awaitable<PacketFigures> take_packets(voice::CaptureSource& source, std::uint64_t origin, double seconds) {
  PacketFigures figures;
  const std::uint64_t started = base::performance_counter_now();
  const auto until = started + static_cast<std::uint64_t>(seconds * 1e9);
  std::optional<std::uint64_t> next_stamp;
  while (base::performance_counter_now() < until) {
    voice::CaptureNext next = co_await voice::next_captured_packet(source);
    auto* packet = std::get_if<voice::CapturedPacket>(&next);
    if (!packet) break;
    const std::uint64_t now = base::performance_counter_now();
    const std::uint64_t duration = packet->pcm.size() / 2 * 1'000'000'000ULL / packet->sample_rate;
    const std::uint64_t last = origin + packet->timestamp_ns + duration;
    figures.delays_ms.push_back((static_cast<double>(now) - static_cast<double>(last)) / 1e6);
    figures.audio_ns += duration;
    if (next_stamp && packet->timestamp_ns > *next_stamp + 10'000'000) ++figures.gaps;
    next_stamp = packet->timestamp_ns + duration;
  }
  figures.elapsed_ns = base::performance_counter_now() - started;
  co_return figures;
}

void BM_CapturePath(benchmark::State& state) {
  test::PrivateSoundServer server;
  if (!server.ready() || !server.load_null_sink("speakers", kRate, 2) || !server.set_default_sink("speakers")) {
    state.SkipWithError("the private sound server did not start");
    return;
  }
  auto question = test::make_speech_wav(server.dir(), "What is the capital of France?", kRate, 2);
  if (!question) {
    state.SkipWithError("espeak-ng or sox could not make the speech");
    return;
  }
  runtime::Runtime runtime(runtime::RuntimeOptions{4, 2});

  for (auto _ : state) {
    {
      auto input = voice::start_system_audio_input();
      if (!input) {
        state.SkipWithError(("the capture did not start: " + input.error()).c_str());
        return;
      }
      const std::uint64_t origin = base::performance_counter_now();
      voice::activate_capture_link(*input->source.state, origin);
      auto figures = runtime::block_on(runtime, take_packets(input->source, origin, phase_seconds()));
      if (!figures || figures->delays_ms.empty()) {
        state.SkipWithError("no packets came");
        return;
      }
      state.counters["packet_delay_ms_p50"] = percentile(figures->delays_ms, 0.5);
      state.counters["packet_delay_ms_p99"] = percentile(figures->delays_ms, 0.99);
      state.counters["packet_delay_ms_max"] = percentile(figures->delays_ms, 1.0);
      state.counters["packets_audio_ratio"] =
          static_cast<double>(figures->audio_ns) / static_cast<double>(figures->elapsed_ns);
      state.counters["packet_gaps"] = static_cast<double>(figures->gaps);
    }

    auto input = voice::start_system_audio_input();
    if (!input) {
      state.SkipWithError(("the capture did not start: " + input.error()).c_str());
      return;
    }
    auto link = input->source.state;
    auto [events, session] = runtime::make_bounded_channel<voice::SpeechPipelineEvent>(voice::kSessionEvents);
    auto [stop, stop_signal] = runtime::make_watch<bool>(false);
    auto progress = std::make_shared<voice::SpeechProgress>();
    voice::SpeechPipelineInputs inputs{
        .transcriber = std::make_shared<const std::function<voice::TranscriptionRequest(base::Bytes)>>(
            [](base::Bytes) -> voice::TranscriptionRequest { co_return std::string("heard"); }),
        .model_path = TOLVEK_BENCH_VAD_MODEL,
        .capture = std::move(input->source),
        .session_events = std::move(events),
        .progress = progress,
        .stop_signal = std::move(stop_signal),
        .sample_rate = input->sample_rate,
        .workers = runtime.worker_executor(),
        .blocking = runtime.blocking_executor()};
    auto task = runtime::spawn(runtime, voice::run_speech_pipeline_with(std::move(inputs)));
    // The session's side: accept the start, take whatever else comes.
    std::thread answering([&session] {
      while (auto event = session.blocking_receive()) {
        if (auto* ready = std::get_if<voice::PipelineReady>(&*event)) (void)ready->reply.send(Status{});
      }
    });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !link->accepting.load() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<double> segment_delays;
    std::atomic<bool> playing_done{false};
    std::thread player([&] {
      for (int i = 0; i < 4; ++i) {
        test::Playback playing(test::play_wav(*question, "speakers"));
        (void)playing.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      playing_done = true;
    });
    std::uint64_t seen = 0;
    const auto settle = std::chrono::seconds(3);
    std::optional<std::chrono::steady_clock::time_point> done_at;
    while (!done_at || std::chrono::steady_clock::now() - *done_at < settle) {
      if (!done_at && playing_done.load()) done_at = std::chrono::steady_clock::now();
      const std::uint64_t through = progress->queued_through_ms.load();
      if (through != seen) {
        const std::uint64_t now = base::performance_counter_now();
        const double since_origin_ms = static_cast<double>(now - link->origin.load()) / 1e6;
        segment_delays.push_back(since_origin_ms - static_cast<double>(through));
        seen = through;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    player.join();
    stop.send(true);
    (void)task.blocking_join();  // the pipeline's end closes the session's channel
    answering.join();
    if (segment_delays.empty()) {
      state.SkipWithError("no segment was queued");
      return;
    }
    double sum = 0;
    for (double d : segment_delays) sum += d;
    state.counters["segments"] = static_cast<double>(segment_delays.size());
    state.counters["segment_delay_ms_mean"] = sum / static_cast<double>(segment_delays.size());
    state.counters["segment_delay_ms_max"] = percentile(segment_delays, 1.0);
  }
}
BENCHMARK(BM_CapturePath)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
