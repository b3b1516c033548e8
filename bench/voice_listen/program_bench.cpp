// The whole program as a user runs it, with its web processes: the real program signed in on the fake
// platform (the end-to-end tests' world, driven through WebKitWebDriver), on the private display of
// tests/support/with-desktop (Xvfb, no GPU) and a private sound server whose null sink is the output.
// It measures, in percent of one core, the CPU of the program's process that it started and of every
// process that descends from it (the web and network processes, the PDF worker), from their
// /proc/<pid>/stat; other instances of the same program on the machine are not counted:
// - idle_*: the workspace shown, Listen off;
// - listen_*: the Listen page shown, listening while a player plays silence into the output;
// each phase TOLVEK_PROGRAM_BENCH_SECONDS long (default 60), counted in windows of 10 s: the phase's
// mean (idle_percent, listen_percent; goal for the listening program: at most 2 % of one core), the
// windows' min/median/max, the program's own process and its descendants apart (*_program_percent,
// *_web_percent), the program's threads by name while listening (listen_thread:*), and
// listen_over_idle, the ratio of the two means. TOLVEK_PROGRAM_BENCH_ROUNDS (default 1) repeats both
// phases, interleaved, on the same program; the figures then cover all rounds.
// TOLVEK_PROGRAM_BENCH_HIDE, a CSS selector list, hides what it matches while listening (for
// example ".workspace-analysis-status-label" to tell the shimmer's share from the rest). Run it under
// tests/support/with-desktop, in the dev build (the program must be a test build to be driven).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/proc_stat.hpp"
#include "e2e/capture_world.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "support/sound_server.hpp"

namespace {

using namespace tolvek;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr double kWindowSeconds = 10.0;

double env_number(const char* name, double fallback) {
  const char* text = std::getenv(name);
  const double v = text ? std::atof(text) : 0.0;
  return v > 0 ? v : fallback;
}

std::optional<std::filesystem::path> executable_of(pid_t pid) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

struct TreeMember {
  std::uint64_t ticks = 0;
  bool program = false;  // the program's own process, not one of its descendants
};

// The program this bench started and every process descending from it, with their ticks: of the
// processes the driver started (`driver`), the one running the program whose parent does not, and
// its descendants (the web and network processes, the PDF worker). Other instances of the same
// program on the machine (another bench's, a test's) are not in the driver's tree, so they do not
// count.
std::map<pid_t, TreeMember> program_tree(pid_t driver, const std::filesystem::path& program) {
  const auto processes = bench::all_process_stats();
  std::error_code ec;
  const auto wanted = std::filesystem::weakly_canonical(program, ec);
  auto runs_program = [&](pid_t pid) {
    const auto exe = executable_of(pid);
    return exe && *exe == wanted;
  };
  std::vector<pid_t> roots;
  for (pid_t pid : bench::process_tree({driver}, processes)) {
    if (pid != driver && runs_program(pid) && !runs_program(processes.at(pid).parent)) roots.push_back(pid);
  }
  std::map<pid_t, TreeMember> out;
  for (pid_t pid : bench::process_tree(roots, processes)) {
    const bool root = std::find(roots.begin(), roots.end(), pid) != roots.end();
    out.try_emplace(pid, TreeMember{processes.at(pid).ticks, root});
  }
  return out;
}

// CPU ticks of a process's threads, added up by thread name.
std::map<std::string, std::uint64_t> thread_ticks(pid_t pid) {
  std::map<std::string, std::uint64_t> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(base + "/" + entry->d_name + "/comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    if (auto stat = bench::read_proc_stat(base + "/" + entry->d_name + "/stat")) out[name] += stat->ticks;
  }
  closedir(dir);
  return out;
}

struct Phase {
  std::vector<double> windows;  // percent of one core of the whole tree, per window
  double program_percent = 0;   // over the phase: the program's own process
  double descendants_percent = 0;  // and the processes it started
  std::map<std::string, double> program_threads;  // the program's own threads by name
};

// Percent of one core that the program's tree used in each window of the phase.
Phase measure_phase(pid_t driver, const std::filesystem::path& program, double seconds) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  Phase phase;
  std::uint64_t own_ticks = 0, descendant_ticks = 0;
  double total_wall = 0;
  auto before = program_tree(driver, program);
  std::optional<pid_t> own;
  for (const auto& [pid, member] : before)
    if (member.program) own = pid;
  const auto threads_before = own ? thread_ticks(*own) : std::map<std::string, std::uint64_t>{};
  auto started = Clock::now();
  for (double done = 0; done + 1e-9 < seconds; done += kWindowSeconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(kWindowSeconds, seconds - done)));
    auto after = program_tree(driver, program);
    const auto now = Clock::now();
    std::uint64_t used = 0;
    // A process that came up during the window counts from nothing; one that went is not counted.
    for (const auto& [pid, member] : after) {
      auto it = before.find(pid);
      const std::uint64_t its = member.ticks - (it == before.end() ? 0 : std::min(it->second.ticks, member.ticks));
      used += its;
      (member.program ? own_ticks : descendant_ticks) += its;
    }
    const double wall = std::chrono::duration<double>(now - started).count();
    total_wall += wall;
    phase.windows.push_back(100.0 * static_cast<double>(used) / tick / wall);
    before = std::move(after);
    started = now;
  }
  if (own && total_wall > 0) {
    // Threads that went during the phase are not counted; the process's own figure counts them.
    for (const auto& [name, ticks] : thread_ticks(*own)) {
      auto it = threads_before.find(name);
      const std::uint64_t used = ticks - (it == threads_before.end() ? 0 : std::min(it->second, ticks));
      if (used > 0) phase.program_threads[name] = 100.0 * static_cast<double>(used) / tick / total_wall;
    }
  }
  if (total_wall > 0) {
    phase.program_percent = 100.0 * static_cast<double>(own_ticks) / tick / total_wall;
    phase.descendants_percent = 100.0 * static_cast<double>(descendant_ticks) / tick / total_wall;
  }
  return phase;
}

void report(benchmark::State& state, const std::string& name, std::vector<double> windows) {
  if (windows.empty()) return;
  double sum = 0;
  for (double w : windows) sum += w;
  std::sort(windows.begin(), windows.end());
  state.counters[name + "_percent"] = sum / static_cast<double>(windows.size());
  state.counters[name + "_min"] = windows.front();
  state.counters[name + "_median"] = windows[windows.size() / 2];
  state.counters[name + "_max"] = windows.back();
}

std::string status_text(test::e2e::CaptureWorld& world, const char* key) {
  auto status = world.invoke("voice_status", {});
  if (!status || !status->is_object()) return {};
  const bj::value* v = status->as_object().if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

template <typename F>
bool waits_until(F condition) {
  const auto deadline = Clock::now() + test::e2e::kWait;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The page's button with exactly this accessible text, clicked once it is there.
Status click_button(test::e2e::CaptureWorld& world, const std::string& name) {
  const std::string find = "return [...document.querySelectorAll('button')].find((b) => "
                           "(b.getAttribute('aria-label') || b.textContent).trim() === " +
                           bj::serialize(bj::value(name)) + ") || null;";
  TRY(world.wait_for("return !!(() => { " + find + " })();"));
  auto element = world.page().execute(find);
  if (!element) return fail(element.error());
  auto clicked = world.page().click(*element);
  if (!clicked) return fail(clicked.error());
  return {};
}

// Hides (or shows again) the elements that the selectors match, for a phase that tells their share
// of the cost: one rule in the page's own style sheet (the page's policy refuses a new style element).
Status hide_in_page(test::e2e::CaptureWorld& world, const std::string& selectors, bool hide) {
  const std::string rule = selectors + " { display: none !important; }";
  auto done = world.page().execute(
      "const sheet = [...document.styleSheets].find((s) => { try { return s.cssRules.length >= 0; } catch { return false; } });"
      "if (!sheet) return false;"
      "if (arguments[1]) { sheet.insertRule(arguments[0], sheet.cssRules.length); return true; }"
      "const probe = new CSSStyleSheet(); probe.insertRule(arguments[0]); const text = probe.cssRules[0].cssText;"
      "for (let i = sheet.cssRules.length - 1; i >= 0; i -= 1) if (sheet.cssRules[i].cssText === text) sheet.deleteRule(i);"
      "return true;",
      bj::array{bj::value(rule), bj::value(hide)});
  if (!done) return fail(done.error());
  if (!done->is_bool() || !done->as_bool()) return fail("the page has no style sheet to add the rule to");
  return {};
}

void BM_ProgramListening(benchmark::State& state) {
  const double seconds = env_number("TOLVEK_PROGRAM_BENCH_SECONDS", 60.0);
  const int rounds = static_cast<int>(env_number("TOLVEK_PROGRAM_BENCH_ROUNDS", 1.0));
  const std::filesystem::path program = TOLVEK_BENCH_PROGRAM;
  const char* hide = std::getenv("TOLVEK_PROGRAM_BENCH_HIDE");
  const std::string hidden = hide ? hide : "";
  if (!hidden.empty()) state.SetLabel("hidden while listening: " + hidden);

  test::PrivateSoundServer sound;  // first: the program reaches this sound server and no other
  if (!sound.ready() || !sound.load_null_sink("speakers", kRate, 2) || !sound.set_default_sink("speakers")) {
    state.SkipWithError("the private sound server did not start");
    return;
  }
  const auto zeros = sound.dir() / "zeros.raw";
  {
    std::ofstream out(zeros, std::ios::binary);
    const std::vector<char> second(static_cast<std::size_t>(kRate) * 2 * 2, 0);
    for (int i = 0; i < 10; ++i) out.write(second.data(), static_cast<std::streamsize>(second.size()));
  }

  for (auto _ : state) {
    test::e2e::CaptureWorld world;
    test::FakeListenPlatform listen(world.platform());
    if (auto started = world.start_program(); !started) {
      state.SkipWithError(("the program did not start: " + started.error()).c_str());
      return;
    }
    const pid_t driver = world.page().driver_pid();
    if (program_tree(driver, program).empty()) {
      state.SkipWithError("the program the driver started was not found");
      return;
    }
    std::vector<double> idle, listening;
    double idle_own = 0, idle_web = 0, listen_own = 0, listen_web = 0;
    std::map<std::string, double> listen_threads;
    bool notice_confirmed = false;
    for (int round = 0; round < rounds; ++round) {
      // Settled: the start's (or the last stop's) own work is over.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      auto quiet = measure_phase(driver, program, seconds);
      idle.insert(idle.end(), quiet.windows.begin(), quiet.windows.end());
      idle_own += quiet.program_percent / rounds;
      idle_web += quiet.descendants_percent / rounds;

      if (auto clicked = world.click(".workspace-launcher-listen-main"); !clicked) {
        state.SkipWithError(("Listen could not be started: " + clicked.error()).c_str());
        return;
      }
      if (!notice_confirmed) {
        if (auto confirmed = click_button(world, "Start listening"); !confirmed) {
          state.SkipWithError(("the notice was not confirmed: " + confirmed.error()).c_str());
          return;
        }
        notice_confirmed = true;
      }
      if (!waits_until([&] { return status_text(world, "phase") == "listening"; }) ||
          !world.wait_for("return !!document.querySelector('.workspace-listen-session');")) {
        state.SkipWithError(("Listen did not listen: " + status_text(world, "error")).c_str());
        return;
      }
      std::atomic<bool> over{false};
      std::thread silence([&] {
        while (!over.load()) {
          test::Playback playing(test::play_raw(zeros, "speakers", kRate, 2, "front-left,front-right"));
          (void)playing.wait();
        }
      });
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // The silence's player is stopped on every way out of the phase before a failure is told.
      std::string failure;
      if (!hidden.empty()) {
        if (auto hid = hide_in_page(world, hidden, true); !hid) failure = "the elements could not be hidden: " + hid.error();
      }
      if (failure.empty()) {
        auto heard = measure_phase(driver, program, seconds);
        listening.insert(listening.end(), heard.windows.begin(), heard.windows.end());
        listen_own += heard.program_percent / rounds;
        listen_web += heard.descendants_percent / rounds;
        for (const auto& [name, p] : heard.program_threads) listen_threads[name] += p / rounds;
        if (!hidden.empty()) {
          if (auto shown = hide_in_page(world, hidden, false); !shown)
            failure = "the hidden elements could not be shown again: " + shown.error();
        }
      }
      over = true;
      silence.join();
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
      }
      // Escape stops Listen and brings the launcher back, as a user stops it.
      if (auto stopped = world.press_key("\uE00C"); !stopped) {
        state.SkipWithError(("Listen did not stop: " + stopped.error()).c_str());
        return;
      }
      if (!waits_until([&] { return status_text(world, "phase") == "idle"; })) {
        state.SkipWithError("Listen did not stop");
        return;
      }
      // The stopped run stays shown as its filed session: a new one brings the launcher back for the
      // next round's idle phase.
      if (round + 1 < rounds) {
        if (auto fresh = click_button(world, "New session"); !fresh) {
          state.SkipWithError(("no new session: " + fresh.error()).c_str());
          return;
        }
        if (auto shown = world.wait_for("return !!document.querySelector('.workspace-launcher-listen-main');"); !shown) {
          state.SkipWithError(("the launcher did not come back: " + shown.error()).c_str());
          return;
        }
      }
    }
    double idle_mean = 0, listen_mean = 0;
    for (double w : idle) idle_mean += w / static_cast<double>(idle.size());
    for (double w : listening) listen_mean += w / static_cast<double>(listening.size());
    report(state, "idle", idle);
    report(state, "listen", listening);
    state.counters["idle_program_percent"] = idle_own;
    state.counters["idle_web_percent"] = idle_web;
    state.counters["listen_program_percent"] = listen_own;
    state.counters["listen_web_percent"] = listen_web;
    for (const auto& [name, p] : listen_threads) {
      std::string key = "listen_thread:";
      for (char c : name) key += (c == ' ' || c == '/' || c == ':') ? '_' : c;
      state.counters[key] = p;
    }
    state.counters["listen_over_idle"] = idle_mean > 0 ? listen_mean / idle_mean : 0;
    state.counters["processes"] = static_cast<double>(program_tree(driver, program).size());
    (void)world.stop_program();
  }
}
BENCHMARK(BM_ProgramListening)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
