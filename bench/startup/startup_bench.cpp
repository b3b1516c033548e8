// How long the real program takes from exec until its workspace is on the display and painted, with
// and without a compositing manager, beside a minimal WebKitGTK window in the same run; and how long
// a second start takes to hand over to the running one. The minimal window loads a static page of
// the workspace's kind (minimal_page.html: a sidebar, text and tiles, no script and no animation),
// so that once it has loaded it rests, an idle yardstick for memory and CPU alike.
//
// The program re-runs itself inside a private desktop (Xvfb + openbox, tests/support/with-desktop).
// A window counts as painted once the display shows the page's first frame there, by one threshold
// for both windows (see kPagePainted); the program's workspace (its sidebar, text and tiles) and the
// minimal page's content are timed beside it as counters of their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "startup/desktop_probe.hpp"

namespace {

using namespace startup_bench;

// The program measured: the build's own, or another one named by TOLVEK_BENCH_PROGRAM (to compare).
std::string measured_program() {
  const char* other = std::getenv("TOLVEK_BENCH_PROGRAM");
  return other && *other ? other : TOLVEK_BENCH_PROGRAM;
}

// The page painted, for the program and the minimal window alike: anything at all on the backdrop.
// The program's first frame is its page's boot placeholder (a small spinner on a plain card, about
// 0.02 % of a workspace-sized window), the minimal window's its whole static page; a lower share
// would count a single stray pixel.
constexpr double kPagePainted = 0.0001;
// The content shown: the program's sidebar, text and tiles, the minimal page's own, far more than a
// spinner on a backdrop. A counter beside the compared time.
constexpr double kContentPainted = 0.01;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A test build writes its start-up steps with their wall-clock times to the file named by
// TOLVEK_TEST_STARTUP_TIMES: each becomes a counter, in milliseconds from exec (the first time a step
// is recorded). A release build writes nothing, and the benchmark then has only its own figures.
void add_step_counters(benchmark::State& state, const std::string& path, double exec_epoch_ms) {
  std::ifstream in(path);
  std::string step;
  double at = 0;
  std::set<std::string> seen;
  while (in >> step >> at)
    if (seen.insert(step).second) state.counters[step + "_ms"] = at - exec_epoch_ms;
}

void BM_WorkspaceShownFromExec(benchmark::State& state) {
  const Compositor compositor(state.range(0) != 0);
  if (!fresh_dirs("workspace")) return state.SkipWithError("not inside the bench's desktop");
  const std::string times = fmt::format("{}/startup-times", std::getenv("XDG_CACHE_HOME"));
  setenv("TOLVEK_TEST_STARTUP_TIMES", times.c_str(), 1);
  for (auto _ : state) {
    std::remove(times.c_str());
    const auto start = Clock::now();
    const double exec_epoch = epoch_ms();
    Child started = spawn({measured_program()});
    auto seen = wait_until_painted("Tolvek", kPagePainted, start);
    if (!seen) return state.SkipWithError("the page was not painted in time");
    state.SetIterationTime(seen->painted);
    // When the window manager first showed the window (still covered or transparent).
    state.counters["mapped_ms"] = seen->mapped * 1000;
    auto workspace = seconds_until_painted("Tolvek", kContentPainted, start);
    if (!workspace) return state.SkipWithError("the workspace was not painted in time");
    state.counters["workspace_ms"] = *workspace * 1000;
    add_step_counters(state, times, exec_epoch);
    started.stop();
  }
}

void BM_MinimalWebViewShownFromExec(benchmark::State& state) {
  const Compositor compositor(state.range(0) != 0);
  for (auto _ : state) {
    const auto start = Clock::now();
    Child program = spawn({TOLVEK_BENCH_MINIMAL, std::string("file://") + TOLVEK_BENCH_MINIMAL_PAGE});
    auto seen = wait_until_painted("Minimal WebKitGTK", kPagePainted, start);
    if (!seen) return state.SkipWithError("the minimal window was not painted in time");
    state.SetIterationTime(seen->painted);
    state.counters["mapped_ms"] = seen->mapped * 1000;
    auto content = seconds_until_painted("Minimal WebKitGTK", kContentPainted, start);
    if (!content) return state.SkipWithError("the minimal page's content was not painted in time");
    state.counters["content_ms"] = *content * 1000;
    program.stop();
  }
}

void BM_SecondStartHandsOver(benchmark::State& state) {
  if (!fresh_dirs("second")) return state.SkipWithError("not inside the bench's desktop");
  unsetenv("TOLVEK_TEST_STARTUP_TIMES");
  Child first = spawn({measured_program()});
  if (!seconds_until_painted("Tolvek", kContentPainted, Clock::now()))
    return state.SkipWithError("the first instance did not show its workspace");
  for (auto _ : state) {
    const auto start = Clock::now();
    Child second = spawn({measured_program()});
    int status = 0;
    waitpid(second.pid, &status, 0);
    second.pid = -1;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("the second start failed");
  }
}

// Idle memory: the proportional and unique set sizes and the private dirty memory of the program and
// every process it started, once its workspace (or the minimal window) has been painted and left
// alone for 12 seconds, without a compositing manager; and the CPU they used while idle, over the
// last 10 of those seconds (after the page's own start-up work), in percent of one core. Each
// repetition is one start; the time reported is the wait itself.
constexpr auto kSettleAfterPaint = std::chrono::seconds(2);
constexpr auto kIdleCpuSpan = std::chrono::seconds(10);
constexpr auto kIdleAfterPaint = kSettleAfterPaint + kIdleCpuSpan;

void idle_memory(benchmark::State& state, const std::vector<std::string>& command, const std::string& title,
                 double painted_share) {
  for (auto _ : state) {
    const auto start = Clock::now();
    Child program = spawn(command);
    if (!wait_until_painted(title, painted_share, start)) return state.SkipWithError("the window was not painted in time");
    std::this_thread::sleep_for(kSettleAfterPaint);
    const auto cpu_before = tree_thread_cpu_ns(program.pid);
    const auto idle_from = Clock::now();
    std::this_thread::sleep_for(kIdleCpuSpan);
    const auto cpu_after = tree_thread_cpu_ns(program.pid);
    const double idle_seconds = seconds_since(idle_from);
    auto memory = tree_memory(program.pid);
    if (!memory) return state.SkipWithError("the program's memory could not be read");
    state.SetIterationTime(std::chrono::duration<double>(kIdleAfterPaint).count());
    state.counters["pss_mb"] = memory->pss_mb;
    state.counters["uss_mb"] = memory->uss_mb;
    state.counters["private_dirty_mb"] = memory->private_dirty_mb;
    state.counters["idle_cpu_percent"] =
        100.0 * static_cast<double>(tolvek::bench::cpu_ns_between(cpu_before, cpu_after)) / 1e9 / idle_seconds;
    state.counters["processes"] = static_cast<double>(process_tree(program.pid).size());
    program.stop();
  }
}

void BM_WorkspaceIdleMemory(benchmark::State& state) {
  if (!fresh_dirs("idle")) return state.SkipWithError("not inside the bench's desktop");
  unsetenv("TOLVEK_TEST_STARTUP_TIMES");
  idle_memory(state, {measured_program()}, "Tolvek", kContentPainted);
}

void BM_MinimalWebViewIdleMemory(benchmark::State& state) {
  idle_memory(state, {TOLVEK_BENCH_MINIMAL, std::string("file://") + TOLVEK_BENCH_MINIMAL_PAGE}, "Minimal WebKitGTK",
              kContentPainted);
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Arguments: 0 without a compositing manager, 1 with one. Each repetition is one start.
BENCHMARK(BM_WorkspaceShownFromExec)->ArgName("compositor")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)
    ->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalWebViewShownFromExec)->ArgName("compositor")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)
    ->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// Five starts each; --benchmark_enable_random_interleaving=true mixes the two programs' starts, so
// that both see the same load on a busy machine.
BENCHMARK(BM_WorkspaceIdleMemory)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest)->Unit(benchmark::kSecond);
BENCHMARK(BM_MinimalWebViewIdleMemory)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest)->Unit(benchmark::kSecond);
BENCHMARK(BM_SecondStartHandsOver)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!startup_bench::inside_private_desktop(argc, argv, TOLVEK_BENCH_WITH_DESKTOP)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
