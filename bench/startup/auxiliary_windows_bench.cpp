// How long Settings and About take from the command until they are on the display and painted, with
// and without a compositing manager, beside a minimal WebKitGTK program opening a second window in the
// same run (with its static page of the workspace's kind, which loads and then rests).
// Settings is measured cold (nothing said before the command) and as the user gets it: the page
// saying that a window is about to be opened, as the workspace does when the pointer reaches the
// account button, 150 ms before the command (a click at once) and 400 ms before it (the account menu
// opened, then its entry picked).
//
// The command is sent from the workspace's page as the page sends it, so the program is driven through
// WebKitWebDriver and must be a test build. Each repetition opens the window, waits until it shows
// more than its plain background, then closes it as its close button does. Besides the time, each
// window's page tells where its time went (counters, in milliseconds from the command): when its
// document started loading, when the view's code, translations and theme were in, when it asked to
// be presented and when it revealed itself. And what the open window costs: the proportional set
// size and the private dirty memory of the program and every process it started while the window
// is open (`open_pss_mb`, `open_private_dirty_mb`; ours count the driver too, a few megabytes). The
// proportional size moves with what else runs on the machine (pages shared with other programs'
// web processes); the private dirty memory is the window's own.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "support/desktop_driver/desktop_driver.hpp"
#include "startup/desktop_probe.hpp"

namespace {

using namespace startup_bench;
namespace json = boost::json;

// The page painted, for our windows and the minimal one alike: anything at all on the backdrop. Ours
// are covered until their page has rendered, so their first frame off the backdrop is already their
// content; the minimal window's static page is drawn whole in its first frame.
constexpr double kPagePainted = 0.0001;
// More than the window's plain background: About's icon and texts, Settings' tabs and rows, the
// minimal page's sidebar, text and tiles. A counter beside the compared time.
constexpr double kWindowPainted = 0.01;

// Per-repetition figures, reported as their medians once the benchmark has run.
struct Figures {
  std::map<std::string, std::vector<double>> values;
  void add(const std::string& name, double ms) { values[name].push_back(ms); }
  void report(benchmark::State& state) {
    for (auto& [name, list] : values) {
      std::sort(list.begin(), list.end());
      const std::size_t n = list.size();
      state.counters[name] = n % 2 ? list[n / 2] : (list[n / 2 - 1] + list[n / 2]) / 2;
    }
  }
};

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The current page's timeline, once, on standard error: its marks and what it loaded (served from
// the program's assets or answered by its commands), in milliseconds from its navigation start.
void print_page_timeline(tolvek::test::DesktopSession& s, const std::string& name) {
  auto lines = s.execute(R"JS(
    const rows = [];
    for (const m of performance.getEntriesByType("mark")) rows.push([m.startTime, 0, m.name]);
    for (const r of performance.getEntriesByType("resource")) rows.push([r.startTime, r.responseEnd, r.name]);
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) rows.push([nav.startTime, nav.responseEnd, "document"]);
    rows.sort((a, b) => a[0] - b[0]);
    return rows.map((r) => `${r[0].toFixed(1).padStart(8)} ${r[1] ? r[1].toFixed(1).padStart(8) : "        "} ${r[2]}`).join("\n");
  )JS");
  if (lines && lines->is_string()) std::fprintf(stderr, "== %s page timeline (start, end ms)\n%s\n", name.c_str(), lines->as_string().c_str());
}

// The program started through the driver, its workspace painted and left to settle.
std::unique_ptr<tolvek::test::DesktopSession> started_program(benchmark::State& state) {
  if (!fresh_dirs("auxiliary")) {
    state.SkipWithError("not inside the bench's desktop");
    return nullptr;
  }
  auto session = tolvek::test::DesktopSession::start();
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return nullptr;
  }
  auto& s = **session;
  if (!s.wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_IPC__;", 60s) ||
      !seconds_until_painted("Tolvek", kWindowPainted, Clock::now())) {
    state.SkipWithError("the workspace did not show");
    return nullptr;
  }
  print_page_timeline(s, "workspace");
  // A user opens Settings some while after the start, not while the workspace is still loading.
  std::this_thread::sleep_for(2s);
  return std::move(*session);
}

// Sends the command from the current page without waiting for its answer.
bool send_command(tolvek::test::DesktopSession& s, const std::string& name) {
  auto sent = s.execute(R"JS(
    fetch("ipc://localhost/" + encodeURIComponent(arguments[0]), { method: "POST",
          headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
          body: "{}" });
    return true;
  )JS", json::array{json::value(name)});
  return static_cast<bool>(sent);
}

bool state_print_once(const std::string& label) {
  static std::set<std::string> printed;
  return printed.insert(label).second;
}

// The page's own marks in the window of that label, in milliseconds from `command_epoch_ms`.
void read_page_marks(Figures& figures, tolvek::test::DesktopSession& s, const std::string& label,
                     double command_epoch_ms) {
  auto main_handle = s.window_handle();
  if (!main_handle || !s.switch_to_window_labelled(label, 10s)) return;
  if (state_print_once(label)) print_page_timeline(s, label);
  auto marks = s.execute(R"JS(
    const out = { origin: performance.timeOrigin };
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) out.documentLoaded = nav.responseEnd;
    for (const mark of performance.getEntriesByType("mark"))
      if (mark.name.startsWith("tolvek:")) out[mark.name.slice(7)] = mark.startTime;
    return out;
  )JS");
  (void)s.switch_to_window(*main_handle);
  if (!marks || !marks->is_object()) return;
  const auto& m = marks->as_object();
  const double origin = m.at("origin").to_number<double>() - command_epoch_ms;
  figures.add("document_ms", origin);
  for (const auto& [key, value] : m)
    if (key != "origin" && value.is_number()) figures.add(std::string(key) + "_ms", origin + value.to_number<double>());
}

// The benchmark's second argument, `lead`, is the time from the pointer reaching the account button
// (the page's word) to the command, in milliseconds; 0 sends no word (cold). 150 is a user who clicks
// at once; 400 one who opens the account menu and then picks its entry.
void measure_window(benchmark::State& state, const std::string& command, const std::string& title,
                    const std::string& label) {
  const Compositor compositor(state.range(0) != 0);
  const auto lead = std::chrono::milliseconds(state.range(1));
  auto session = started_program(state);
  if (!session) return;
  Figures figures;
  for (auto _ : state) {
    if (lead.count() > 0) {
      if (!send_command(*session, "prepare_auxiliary_window")) return state.SkipWithError("the signal could not be sent");
      std::this_thread::sleep_for(lead);
    }
    const auto start = Clock::now();
    const double command_epoch = epoch_ms();
    if (!send_command(*session, command)) return state.SkipWithError("the command could not be sent");
    auto seen = wait_until_painted(title, kPagePainted, start);
    if (!seen) return state.SkipWithError("the window was not painted in time");
    auto content = seconds_until_painted(title, kWindowPainted, start);
    if (!content) return state.SkipWithError("the window's content was not painted in time");
    state.SetIterationTime(seen->painted);
    figures.add("painted_ms", seen->painted * 1000);
    figures.add("content_ms", *content * 1000);
    figures.add("mapped_ms", seen->mapped * 1000);
    if (auto memory = tree_memory(session->driver_pid())) {
      figures.add("open_pss_mb", memory->pss_mb);
      figures.add("open_private_dirty_mb", memory->private_dirty_mb);
    }
    read_page_marks(figures, *session, label, command_epoch);
    if (!close_window(title)) return state.SkipWithError("the window did not close");
    std::this_thread::sleep_for(500ms);
  }
  figures.report(state);
}

void BM_AboutShownFromCommand(benchmark::State& state) {
  measure_window(state, "open_about_window", "About Tolvek", "about");
}

void BM_SettingsShownFromCommand(benchmark::State& state) {
  measure_window(state, "open_settings_window", "Tolvek Settings", "settings");
}

void BM_MinimalSecondWindowShown(benchmark::State& state) {
  const Compositor compositor(state.range(0) != 0);
  Child program = spawn({TOLVEK_BENCH_MINIMAL, std::string("file://") + TOLVEK_BENCH_MINIMAL_PAGE});
  if (!seconds_until_painted("Minimal WebKitGTK", kWindowPainted, Clock::now()))
    return state.SkipWithError("the minimal window was not painted in time");
  std::this_thread::sleep_for(2s);
  Figures figures;
  for (auto _ : state) {
    const auto start = Clock::now();
    kill(program.pid, SIGUSR1);
    auto seen = wait_until_painted("Minimal WebKitGTK second", kPagePainted, start);
    if (!seen) return state.SkipWithError("the second window was not painted in time");
    auto content = seconds_until_painted("Minimal WebKitGTK second", kWindowPainted, start);
    if (!content) return state.SkipWithError("the second window's content was not painted in time");
    state.SetIterationTime(seen->painted);
    figures.add("painted_ms", seen->painted * 1000);
    figures.add("content_ms", *content * 1000);
    figures.add("mapped_ms", seen->mapped * 1000);
    if (auto memory = tree_memory(program.pid)) {
      figures.add("open_pss_mb", memory->pss_mb);
      figures.add("open_private_dirty_mb", memory->private_dirty_mb);
    }
    if (!close_window("Minimal WebKitGTK second")) return state.SkipWithError("the second window did not close");
    std::this_thread::sleep_for(500ms);
  }
  figures.report(state);
}

// Arguments: compositor 0 without a compositing manager, 1 with one; lead, the page's word that long
// ahead, in milliseconds (0: cold). One program per benchmark and setting; each repetition opens the
// window once; the counters are medians (painted_ms is the time measured).
// About is readied when the tray menu opens, which the benchmark cannot do (the page's word readies
// only Settings, all that the account button offers): it is measured cold.
BENCHMARK(BM_AboutShownFromCommand)->ArgNames({"compositor", "lead"})->ArgsProduct({{0, 1}, {0}})
    ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsShownFromCommand)->ArgNames({"compositor", "lead"})->ArgsProduct({{0, 1}, {0, 150, 400}})
    ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalSecondWindowShown)->ArgName("compositor")->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!startup_bench::inside_private_desktop(argc, argv, TOLVEK_BENCH_WITH_DESKTOP)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
