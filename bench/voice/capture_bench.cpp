// The system-audio capture against a private sound server: the capture thread's CPU while the output
// plays silence and while it plays speech (goal: under 1 % of one core), the audio lost over the run
// and the delay from a sound's capture to its packet in the hand-off queue; and how much of a sound's
// start is lost when it begins after the output has been quiet (goal: at most 10 ms).
//
// The run lasts TOLVEK_AUDIO_BENCH_SECONDS (default 5); the goal's figure is for 600.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <condition_variable>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "support/sound_server.hpp"
#include "voice/pipeline/system_audio_capture.hpp"

namespace {

using namespace tolvek;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;

double run_seconds() {
  const char* text = std::getenv("TOLVEK_AUDIO_BENCH_SECONDS");
  const double s = text ? std::atof(text) : 0.0;
  return s > 0 ? s : 5.0;
}

// CPU nanoseconds of this process's thread with the capture's name (its scheduler statistics).
std::uint64_t capture_thread_cpu_ns() {
  const std::string wanted = std::string(voice::kCaptureThreadName.substr(0, 15));
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  std::uint64_t total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != wanted) continue;
    std::ifstream stat(base + "/schedstat");
    std::uint64_t run_ns = 0;
    stat >> run_ns;
    total += run_ns;
  }
  closedir(dir);
  return total;
}

struct Figures {
  double cpu_percent = 0;
  double lost_ms = 0;
  double audio_s = 0;
  double wall_s = 0;
  double packets = 0;
  double mean_delay_ms = 0;
  double p99_delay_ms = 0;
  double max_delay_ms = 0;
  bool failed = false;
};

// Five seconds of 16-bit stereo zeros, as raw samples for the tests' raw player: a player of it keeps
// the sink running and writing samples, all of them silent, as a call's quiet moments do (a sink that
// nothing plays into goes idle, which is not the case measured).
std::optional<std::filesystem::path> write_silent_raw(const std::filesystem::path& dir) {
  const auto path = dir / "silence.raw";
  const std::vector<char> zeros(std::size_t{kRate} * 5 * 2 * sizeof(std::int16_t), 0);
  std::ofstream out(path, std::ios::binary);
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  out.close();
  if (!out) return std::nullopt;
  return path;
}

// Captures for the run's length while `player` (a command line) plays into the output, over and over.
Figures capture_run(test::PrivateSoundServer& server, const std::vector<std::string>& player_command) {
  Figures figures;
  auto [sink, source] = voice::create_capture_link();
  voice::activate_capture_link(*source.state, 0);
  std::vector<std::uint64_t> delays;
  // Only each packet's timestamp and length are kept: holding the packets themselves would leave the
  // capture thread allocating ever new memory, which the program's own pipeline never makes it do.
  struct Head {
    std::uint64_t timestamp_ns;
    std::size_t samples;
  };
  std::vector<Head> heads;
  heads.reserve(static_cast<std::size_t>(run_seconds() * 200) + 1000);
  delays.reserve(heads.capacity());
  std::thread receiver([&, src = &source] {
    while (auto packet = src->packets.blocking_receive()) {
      const std::uint64_t arrived = base::performance_counter_now();
      // The packet is complete when its last sample has been played.
      const std::uint64_t end = packet->timestamp_ns + packet->pcm.size() / 2 * 1'000'000'000ULL / kRate;
      delays.push_back(arrived > end ? arrived - end : 0);
      heads.push_back(Head{packet->timestamp_ns, packet->pcm.size() / 2});
    }
  });
  auto capture = voice::spawn_system_audio_capture(std::move(sink));
  if (!capture) {
    figures.failed = true;
    receiver.join();
    return figures;
  }
  std::atomic<bool> playing{true};
  std::thread player([&] {
    while (playing) {
      test::Playback play(player_command);
      play.wait();
    }
  });
  const std::uint64_t cpu_before = capture_thread_cpu_ns();
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
  const std::uint64_t cpu_after = capture_thread_cpu_ns();
  const double wall_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
  playing = false;
  player.join();
  capture->reset();
  receiver.join();
  figures.failed = source.error.borrow().has_value();
  figures.cpu_percent = 100.0 * static_cast<double>(cpu_after - cpu_before) / wall_ns;
  figures.packets = static_cast<double>(heads.size());
  figures.wall_s = wall_ns / 1e9;
  std::size_t samples = 0;
  for (const auto& h : heads) samples += h.samples;
  figures.audio_s = static_cast<double>(samples) / kRate;
  for (std::size_t k = 1; k < heads.size(); ++k) {
    const std::uint64_t expected = heads[k - 1].timestamp_ns + heads[k - 1].samples * 1'000'000'000ULL / kRate;
    if (heads[k].timestamp_ns > expected + 5'000'000) figures.lost_ms += static_cast<double>(heads[k].timestamp_ns - expected) / 1e6;
  }
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (auto d : delays) sum += static_cast<double>(d);
    figures.mean_delay_ms = sum / static_cast<double>(delays.size()) / 1e6;
    figures.p99_delay_ms = static_cast<double>(delays[delays.size() * 99 / 100]) / 1e6;
    figures.max_delay_ms = static_cast<double>(delays.back()) / 1e6;
  }
  (void)server;
  return figures;
}

void BM_SystemAudioCapture(benchmark::State& state) {
  test::PrivateSoundServer server;
  if (!server.ready() || !server.load_null_sink("speakers", kRate, 2) || !server.set_default_sink("speakers")) {
    state.SkipWithError("the private sound server did not start");
    return;
  }
  std::vector<std::string> player;
  if (state.range(0) == 0) {
    const auto raw = write_silent_raw(server.dir());
    if (!raw) {
      state.SkipWithError("the silent samples could not be written");
      return;
    }
    player = test::play_raw(*raw, "speakers", kRate, 2, "front-left,front-right");
  } else {
    const auto wav = test::make_speech_wav(server.dir(),
                                           "The other party of the call speaks without a pause, so that the output "
                                           "is never quiet while the capture is measured.",
                                           kRate, 2);
    if (!wav) {
      state.SkipWithError("espeak-ng or sox could not make the speech");
      return;
    }
    player = test::play_wav(*wav, "speakers");
  }
  Figures figures;
  for (auto _ : state) figures = capture_run(server, player);
  if (figures.failed) state.SkipWithError("the capture failed");
  state.counters["capture_cpu_percent"] = figures.cpu_percent;
  state.counters["packets"] = figures.packets;
  state.counters["gaps_ms"] = figures.lost_ms;
  state.counters["audio_s"] = figures.audio_s;
  state.counters["wall_s"] = figures.wall_s;
  state.counters["delay_mean_ms"] = figures.mean_delay_ms;
  state.counters["delay_p99_ms"] = figures.p99_delay_ms;
  state.counters["delay_max_ms"] = figures.max_delay_ms;
}
// 0: the output plays silence (a player writing zero samples); 1: speech without end.
BENCHMARK(BM_SystemAudioCapture)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Rounds of a sound after silence: each round lets 1.5 s of silence come in, plays 200 ms of noise
// into the idle output and finds where its start lies in what was captured.
void BM_SystemAudioOnset(benchmark::State& state) {
  constexpr int kRounds = 10;
  test::PrivateSoundServer server;
  if (!server.ready() || !server.load_null_sink("speakers", kRate, 2) || !server.set_default_sink("speakers") ||
      server.pactl({"load-module", "module-suspend-on-idle", "timeout=1"}).exit_code != 0) {
    state.SkipWithError("the private sound server did not start");
    return;
  }
  const auto noise = test::noise_burst(kRate / 5);
  const auto raw = server.dir() / "burst.raw";
  if (!test::write_raw_samples(raw, noise, 2)) {
    state.SkipWithError("the noise could not be written");
    return;
  }
  auto [sink, source] = voice::create_capture_link();
  voice::activate_capture_link(*source.state, 0);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::int16_t> samples;
  std::thread receiver([&, src = &source] {
    while (auto packet = src->packets.blocking_receive()) {
      const std::lock_guard lock(mutex);
      for (std::size_t k = 0; k + 1 < packet->pcm.size(); k += 2) {
        samples.push_back(static_cast<std::int16_t>(packet->pcm[k] | (packet->pcm[k + 1] << 8)));
      }
      arrived.notify_all();
    }
  });
  auto capture = voice::spawn_system_audio_capture(std::move(sink));
  if (!capture) {
    receiver.join();
    state.SkipWithError("the capture did not start");
    return;
  }
  const auto wait_for_samples = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return samples.size() >= count; });
  };
  std::vector<double> lost_ms;
  int missed = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::size_t begin = 0;
      {
        const std::lock_guard lock(mutex);
        begin = samples.size();
      }
      if (!wait_for_samples(begin + kRate * 3 / 2)) break;
      test::Playback play(test::play_raw(raw, "speakers", kRate, 2, "front-left,front-right"));
      play.wait();
      // The sound and a second after it.
      std::size_t played_from = 0;
      {
        const std::lock_guard lock(mutex);
        played_from = samples.size();
      }
      if (!wait_for_samples(played_from + kRate + noise.size())) break;
      std::vector<std::int16_t> heard;
      {
        const std::lock_guard lock(mutex);
        heard.assign(samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.end());
      }
      const auto lost = test::onset_samples_lost(heard, noise, kRate / 100);
      if (lost) lost_ms.push_back(static_cast<double>(*lost) * 1000.0 / kRate);
      else ++missed;
    }
  }
  capture->reset();
  receiver.join();
  if (lost_ms.empty()) {
    state.SkipWithError("no sound was captured");
    return;
  }
  std::sort(lost_ms.begin(), lost_ms.end());
  double sum = 0;
  for (double v : lost_ms) sum += v;
  state.counters["onset_lost_mean_ms"] = sum / static_cast<double>(lost_ms.size());
  state.counters["onset_lost_median_ms"] = lost_ms[lost_ms.size() / 2];
  state.counters["onset_lost_max_ms"] = lost_ms.back();
  state.counters["rounds_over_10ms"] =
      static_cast<double>(std::count_if(lost_ms.begin(), lost_ms.end(), [](double v) { return v > 10.0; }));
  state.counters["rounds_missed"] = missed;
}
BENCHMARK(BM_SystemAudioOnset)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
