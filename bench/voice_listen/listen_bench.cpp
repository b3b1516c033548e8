// A whole Listen session as the page starts it: voice_start through the dispatcher, the Listen store,
// the system-audio capture on a private null sink, speech detection on the real model, the pipeline
// and the session task against the fake platform. Figures:
// - start_to_listening_ms: the voice_start call to the first "listening" status (goal: under 1 s);
// - end_to_transcribe_ms: the end of a spoken question to the transcription request at the fake, and
//   transcribe_to_event_ms: that request to the turn's events post (the fake answers at once, so
//   both are our own time; goal: under 1 s together). The end of the question is where its audio
//   ends: the played file's last sample over the speech level, at the time the player reached it
//   (its start plus that sample's offset in the file). The player's own start-up counts as ours, so
//   the figure errs on the long side. The player exits later, once the file's trailing silence has
//   played and the sound server has drained (player_exit_after_end_ms, from the end of speech);
// - rss_added_mb: the resident memory the running session added;
// - idle_cpu_*: CPU of this program's threads, per thread name (from /proc/self/task/*/schedstat), while
//   nothing plays into the sink and while a player plays silence into it (goals: under 2 % of one
//   core for the whole program, under 1 % for the capture thread); speech_cpu_*: the same while
//   speech plays (goal: under 1 % for the capture thread).
//
// Each phase lasts TOLVEK_LISTEN_BENCH_SECONDS (default 10). Run under callgrind (with
// --separate-threads=yes), each phase is counted alone: its instructions per thread are dumped as
// the parts "quiet", "silence" and "speech".
#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TOLVEK_PHASE_BEGIN() CALLGRIND_ZERO_STATS
#define TOLVEK_PHASE_END(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define TOLVEK_PHASE_BEGIN()
#define TOLVEK_PHASE_END(name)
#endif

#include <dirent.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "http/program_clients.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/credentials.hpp"
#include "platform/provider_access.hpp"
#include "platform/session.hpp"
#include "platform/setup.hpp"
#include "platform/store.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "support/sound_server.hpp"
#include "support/temp_dir.hpp"
#include "voice/session/listen_start.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/session/voice_status.hpp"
#include "voice/session/voice_store.hpp"

namespace {

using namespace tolvek;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr const char* kIdentifier = "app.tolvek.bench";
constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kHeard = "what is the capital of france";
// A sample louder than this (-40 dBFS) is speech; the synthesiser's silence and the resampler's
// ringing around it stay far below.
constexpr int kSpeechLevel = 328;

double phase_seconds() {
  const char* text = std::getenv("TOLVEK_LISTEN_BENCH_SECONDS");
  const double s = text ? std::atof(text) : 0.0;
  return s > 0 ? s : 10.0;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Entries kept in memory: the bench's signed-in session without the desktop's keyring.
class MemoryCredentials final : public os::CredentialBackend {
 public:
  explicit MemoryCredentials(std::map<std::pair<std::string, std::string>, std::string>& entries) : entries_(entries) {}
  os::CredentialResult<void> open() override { return {}; }
  os::CredentialResult<void> write(const std::string& s, const std::string& n, const std::string& v) override {
    std::lock_guard lock(mutex());
    entries_[{s, n}] = v;
    return {};
  }
  os::CredentialResult<std::optional<std::string>> read(const std::string& s, const std::string& n) override {
    std::lock_guard lock(mutex());
    auto it = entries_.find({s, n});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  os::CredentialResult<void> remove(const std::string& s, const std::string& n) override {
    std::lock_guard lock(mutex());
    entries_.erase({s, n});
    return {};
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string>& entries_;
};

config::GeneratedContext bench_context(const std::string& supabase_url) {
  config::GeneratedContext context;
  context.config.identifier = kIdentifier;
  context.config.version = "0.3.17";
  context.config.site_domain = "site.example.test";
  bj::object platform{{"supabaseUrl", supabase_url},
                      {"publishableKey", test::FakePlatform::kPublishableKey},
                      {"authRedirectUri", "tolvek://auth/callback"},
                      {"region", "eu-test-1"}};
  context.config.plugins.emplace_back("tolvek-platform", std::move(platform));
  context.config.plugins.emplace_back("deep-link", bj::object{{"desktop", bj::object{{"schemes", bj::array{"tolvek"}}}}});
  return context;
}

// One command through the dispatcher, waited for.
struct Answer {
  bool ok = false;
  std::string json;
};
Answer call(const desktop::CommandTable& table, desktop::App& app, const std::string& name, bj::value payload) {
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;
  };
  auto box = std::make_shared<Box>();
  desktop::CommandCall c;
  c.name = name;
  c.payload = std::move(payload);
  c.window = std::string("main");
  c.app = &app;
  c.reply = desktop::CommandReply([box](bool ok, std::string text) {
    std::lock_guard lock(box->mutex);
    box->answer = Answer{ok, std::move(text)};
    box->changed.notify_all();
  });
  if (!desktop::dispatch_ipc_command(table, app.workers(), std::move(c))) return {false, "not dispatched"};
  std::unique_lock lock(box->mutex);
  box->changed.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); });
  return box->answer.value_or(Answer{false, "no answer"});
}

// CPU time of each of this process's threads in nanoseconds, by thread id, with its name: the
// scheduler's own count (schedstat), since the 10 ms ticks of stat are as large as an idle
// thread's whole share of a phase.
struct ThreadTime {
  std::string name;
  std::uint64_t ns = 0;
};
std::map<std::string, ThreadTime> thread_times() {
  std::map<std::string, ThreadTime> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::ifstream schedstat(task + "/schedstat");
    ThreadTime t;
    if (!std::getline(comm, t.name) || !(schedstat >> t.ns)) continue;
    out[entry->d_name] = std::move(t);
  }
  closedir(dir);
  return out;
}

// Percent of one core per thread name over `seconds`, and "all" for the whole program; under
// callgrind the phase's instructions are dumped as `phase`.
std::map<std::string, double> idle_cpu(double seconds, const char* phase) {
  (void)phase;
  const auto before = thread_times();
  const auto started = Clock::now();
  TOLVEK_PHASE_BEGIN();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  TOLVEK_PHASE_END(phase);
  const auto after = thread_times();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  std::map<std::string, double> percent;
  double all = 0;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    const std::uint64_t used = t.ns - (it == before.end() ? 0 : std::min(it->second.ns, t.ns));
    const double p = 100.0 * static_cast<double>(used) / 1e9 / wall;
    percent[t.name] += p;
    all += p;
  }
  percent["all"] = all;
  return percent;
}

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// The time from the start of the WAV file to the end of its last sample over the speech level; none
// when the file cannot be read or holds no speech.
std::optional<std::chrono::nanoseconds> speech_end_offset(const std::filesystem::path& wav) {
  const auto samples = test::wav_mono_samples(wav, kRate);
  if (!samples) return std::nullopt;
  for (std::size_t i = samples->size(); i-- > 0;) {
    if (std::abs(static_cast<int>((*samples)[i])) > kSpeechLevel)
      return std::chrono::nanoseconds(static_cast<std::int64_t>((i + 1) * 1'000'000'000ULL / kRate));
  }
  return std::nullopt;
}

std::string counter_name(std::string prefix, const std::string& thread) {
  for (char c : thread) prefix += (c == ' ' || c == '/' || c == ':') ? '_' : c;
  return prefix;
}

void BM_ListenSession(benchmark::State& state) {
  test::TempDir home("listen-bench");
  for (const char* sub : {"home", "data", "config", "cache"}) std::filesystem::create_directories(home.path() / sub);
  setenv("HOME", (home.path() / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);

  test::PrivateSoundServer server;
  if (!server.ready() || !server.load_null_sink("speakers", kRate, 2) || !server.set_default_sink("speakers")) {
    state.SkipWithError("the private sound server did not start");
    return;
  }
  auto question = test::make_speech_wav(server.dir(), "What is the capital of France?",
                                        kRate, 2);
  const auto zeros = server.dir() / "zeros.raw";
  {
    std::ofstream out(zeros, std::ios::binary);
    const std::vector<char> second(static_cast<std::size_t>(kRate) * 2 * 2, 0);
    for (int i = 0; i < 30; ++i) out.write(second.data(), static_cast<std::streamsize>(second.size()));
  }
  // Speech for the whole of a phase (the detector and the segmenter busy, segments transcribed).
  std::filesystem::create_directories(server.dir() / "long");
  std::string long_text;
  for (int i = 0; i < 6; ++i) long_text += "The train to the coast leaves at nine, and the boat waits for it. ";
  auto talk = test::make_speech_wav(server.dir() / "long", long_text, kRate, 2);
  if (!question || !talk) {
    state.SkipWithError("espeak-ng or sox could not make the speech");
    return;
  }
  const auto question_speech_end = speech_end_offset(*question);
  if (!question_speech_end) {
    state.SkipWithError("the spoken question holds no speech");
    return;
  }

  test::FakePlatform fake;
  test::FakeListenPlatform listen(fake);
  listen.set_transcript_text(kHeard);
  std::map<std::pair<std::string, std::string>, std::string> credentials;
  os::set_credential_backend_factory([&credentials] { return std::make_unique<MemoryCredentials>(credentials); });
  const std::string space = std::string(kIdentifier) + ".auth.127.0.0.1";
  auto tokens = fake.open_session({kAccount, "someone@example.test"});
  credentials[{space, std::string(platform::kRefreshTokenEntry)}] = tokens.refresh_token;
  credentials[{space, std::string(platform::kLocalHistoryOwnerEntry)}] = kAccount;

  for (auto _ : state) {
    desktop::App app(bench_context(fake.supabase_url()), desktop::AppOptions{false, 4});
    // The platform client trusting the fake's authority, as the platform set-up would build it.
    app.manage(std::make_shared<platform::PlatformStore>(
        http::build_platform_client(app.workers().executor(), fake.ca_file())));
    app.manage<providers::PlatformAccess>(platform::make_provider_platform_access());
    if (!platform::register_platform_handles(app)) std::abort();

    auto voice = voice::new_voice_store();
    app.manage(voice);
    auto services = std::make_shared<voice::ListenStartServices>();
    services->resolve_resource = [](std::string_view) -> Result<std::filesystem::path> {
      return std::filesystem::path(TOLVEK_BENCH_VAD_MODEL);
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> listening_at;
    std::optional<Clock::time_point> transcript_at;
    app.observe_events([&](std::string_view event, const bj::value& payload) {
      if (event != voice::kVoiceStatusChangedEvent || !payload.is_object()) return;
      const auto& o = payload.as_object();
      const bj::value* phase = o.if_contains("phase");
      const bj::value* transcript = o.if_contains("transcript");
      std::lock_guard lock(mutex);
      if (!listening_at && phase && phase->is_string() && phase->as_string() == "listening") listening_at = Clock::now();
      if (!transcript_at && transcript && transcript->is_string() && transcript->as_string() == kHeard)
        transcript_at = Clock::now();
      changed.notify_all();
    });
    auto entries = voice::voice_commands();
    for (auto& entry : voice::listen_commands(services)) entries.push_back(std::move(entry));
    const desktop::CommandTable table(std::move(entries));
    auto wait_until = [&](auto condition) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(120), condition);
    };

    const double rss_before = rss_mb();
    const auto start_called = Clock::now();
    const Answer started =
        call(table, app, "voice_start",
             bj::object{{"projectId", "project-1"}, {"sessionHistory", bj::array{}}, {"owner", kAccount}});
    if (!started.ok || !wait_until([&] { return listening_at.has_value(); })) {
      state.SkipWithError(("the session did not start listening: " + started.json).c_str());
      (void)call(table, app, "voice_stop", bj::object{});
      return;
    }
    const std::string id(bj::parse(started.json).at("sessionId").as_string());
    state.counters["start_to_listening_ms"] = ms_between(start_called, *listening_at);

    // Settled: the start's own work is over before the idle figures.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto quiet = idle_cpu(phase_seconds(), "quiet");
    std::map<std::string, double> silence;
    {
      test::Playback playing(test::play_raw(zeros, "speakers", kRate, 2, "front-left,front-right"));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      silence = idle_cpu(phase_seconds(), "silence");
    }

    const std::size_t requests_before = fake.requests().size();
    Clock::time_point spoken_end;
    {
      const auto play_started = Clock::now();
      test::Playback playing(test::play_wav(*question, "speakers"));
      spoken_end = play_started + *question_speech_end;
      if (playing.wait() != 0) state.SkipWithError("the player failed");
      state.counters["player_exit_after_end_ms"] = ms_between(spoken_end, Clock::now());
    }
    bool posted = false;
    for (auto until = Clock::now() + std::chrono::seconds(120); !posted && Clock::now() < until;) {
      auto session = listen.session(id);
      posted = session && !session->events.empty();
      if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double rss_after = rss_mb();
    std::optional<Clock::time_point> transcribe_at, event_at;
    double segments = 0;
    const auto requests = fake.requests();
    for (std::size_t i = requests_before; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (r.target.find("/sessions/" + id + "/transcribe") != std::string::npos) {
        if (!transcribe_at) transcribe_at = r.arrived;
        ++segments;
      }
      if (!event_at && r.target.find("/sessions/" + id + "/events") != std::string::npos) event_at = r.arrived;
    }
    if (!posted || !transcribe_at || !event_at) {
      state.SkipWithError("the spoken question did not become a turn at the platform");
    } else {
      state.counters["end_to_transcribe_ms"] = ms_between(spoken_end, *transcribe_at);
      state.counters["transcribe_to_event_ms"] = ms_between(*transcribe_at, *event_at);
      state.counters["end_to_event_ms"] = ms_between(spoken_end, *event_at);
      state.counters["segments"] = segments;
    }
    std::map<std::string, double> speech;
    {
      std::atomic<bool> over{false};
      std::thread talking([&] {
        while (!over.load()) {
          test::Playback playing(test::play_wav(*talk, "speakers"));
          (void)playing.wait();
        }
      });
      std::this_thread::sleep_for(std::chrono::seconds(1));
      speech = idle_cpu(phase_seconds(), "speech");
      over = true;
      talking.join();
    }
    state.counters["rss_added_mb"] = rss_after - rss_before;
    for (const auto& [name, p] : quiet) state.counters[counter_name("idle_cpu_quiet:", name)] = p;
    for (const auto& [name, p] : silence) state.counters[counter_name("idle_cpu_silence:", name)] = p;
    for (const auto& [name, p] : speech) state.counters[counter_name("speech_cpu:", name)] = p;
    (void)call(table, app, "voice_stop", bj::object{});
    app.workers().join();
    app.blocking().join();
    platform::set_global_app_handle(nullptr);
  }
}
BENCHMARK(BM_ListenSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
