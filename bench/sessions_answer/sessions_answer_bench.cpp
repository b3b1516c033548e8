// A note change (one session's text grows by an answer) of a stored state of 1,000 sessions of
// 50 KiB, end to end through the real bridge: the program's own page (its bridge client) in a real
// WebKitGTK view on a private display calls `apply_sessions_mutations` over ipc://; the real
// dispatcher runs the real command on the store, its answer goes back through the web view's reply
// path, and the page puts the answer together into the state object. The time is the page's own,
// from the call to the state in hand.
//
// Beside it, in the same run, the same change answered by `apply_sessions_mutations_whole`: the same
// batch with its state written in full as one text, shipped whole and parsed whole by the page, as
// every answer was before the sessions were kept in pieces.
//
// The program runs itself again inside a private desktop (tests/support/with-desktop): Xvfb, a
// session bus and fresh home folders.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <boost/json.hpp>

#include "base/private_desktop.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "desktop/executors.hpp"
#include "desktop/window.hpp"
#include "records/sessions_mutation.hpp"
#include "store/sessions/command_args.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store/sessions/sessions_services.hpp"
#include "store/sessions/sessions_store.hpp"

using namespace tolvek;
namespace stdfs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr std::size_t kSessions = 1000;
constexpr std::size_t kSessionBytes = 50 * 1024;
constexpr std::size_t kHot = kSessions / 2;

bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(200);
  }
  return true;
}

struct Reports {
  std::mutex mutex;
  std::vector<bj::object> list;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
  bj::object at(std::size_t i) {
    std::lock_guard lock(mutex);
    return list.at(i);
  }
};

records::SessionsState big_state() {
  records::SessionsState state;
  state.order_initialized = true;
  state.analysis_backfill_version = 1;
  for (std::size_t i = 0; i < kSessions; ++i) {
    records::StoredSession s;
    s.id = "session-" + std::to_string(i);
    s.title = "Session " + std::to_string(i);
    // Distinct creation times, newest first, so that the stored order is the order given.
    s.created_at = s.updated_at = fmt::format("2026-01-01T{:02}:{:02}:{:02}Z", 23 - i / 3600, 59 - i / 60 % 60, 59 - i % 60);
    s.context_id = "project";
    for (std::size_t c = 0; c < 4; ++c) {
      s.capture_session_starts.push_back(s.text.size());
      s.text += std::string(kSessionBytes / 4 - 2, static_cast<char>('a' + (i + c) % 26)) + "\n\n";
      s.capture_session_timestamps.push_back("2026-01-01T00:00:0" + std::to_string(c) + "Z");
      s.capture_session_kinds.push_back("capture");
      s.capture_session_durations_ms.emplace_back();
    }
    state.sessions.push_back(std::move(s));
  }
  return state;
}

// The whole answer as it was made before: the state written in full, one text.
std::vector<desktop::CommandEntry> whole_answer_command() {
  return {desktop::declare<store::ApplyMutationsArgs, records::SessionsState>(
      "apply_sessions_mutations_whole", desktop::RunKind::async,
      [](desktop::CommandCall& call, store::ApplyMutationsArgs args) {
        auto store = desktop::managed_arg<store::SessionsStore>(call, call.name, "store", "SessionsStore");
        if (!store) return call.reply.fail(store.error());
        desktop::answer_from_blocking_task(call, [store = *store, mutations = std::move(args.mutations)]() mutable
                                           -> Result<desktop::JsonText> {
          auto state = store::sessions_apply_mutations(*store, "main", std::move(mutations), std::nullopt);
          if (!state) return fail(state.error());
          desktop::JsonText out;
          records::sessions_state_write_buffer(**state, out.text);
          return out;
        });
      })};
}

struct Harness {
  stdfs::path dir;
  std::unique_ptr<desktop::App> app;
  std::shared_ptr<desktop::Window> window;
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  records::StoredSession hot;
  std::size_t round = 0;

  Harness() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sessions-answer-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "no display: run inside tests/support/with-desktop\n");
      std::abort();
    }
    desktop::mark_main_thread();
    app = std::make_unique<desktop::App>(config::build_generated_context(config::embedded_assets()),
                                         desktop::AppOptions{false, 4});
    auto d = dir;
    auto services = store::default_sessions_services([d]() -> Result<stdfs::path> { return d; });
    desktop::App* owner = app.get();
    services.emit = [owner](std::string_view event, const bj::value& payload) { owner->emit(event, payload); };
    auto store = std::make_shared<store::SessionsStore>(std::move(services));
    auto seeded = store::sessions_apply_mutations(*store, "main", {}, big_state());
    if (!seeded) std::abort();
    hot = (*seeded)->sessions[kHot];
    app->manage(store);
    auto reports_ = reports;
    std::vector<desktop::CommandEntry> entries = store::sessions_commands();
    for (auto& e : whole_answer_command()) entries.push_back(std::move(e));
    entries.push_back({"bench_report", desktop::RunKind::sync, [reports_](desktop::CommandCall& c) {
                         std::lock_guard lock(reports_->mutex);
                         reports_->list.push_back(std::get<bj::value>(c.payload).as_object());
                         c.reply.succeed(nullptr);
                       }});
    if (!app->add_commands(std::move(entries))) std::abort();
    desktop::add_core_framework_commands(*app);
    config::WindowConfig config;
    config.label = "main";
    config.title = "Sessions answer bench";
    config.url = "index.html";
    config.width = 1000;
    config.height = 700;
    auto created = app->create_window(config);
    if (!created) std::abort();
    window = *created;
    // The page's bridge is in place once its entry script has run.
    const std::size_t before = reports->size();
    if (!run_until([&] {
          window->evaluate_script(
              "if (window.__TOLVEK_BRIDGE__ && window.__TOLVEK_BRIDGE__.bridge && !window.__benchReady) {"
              " window.__benchReady = true; window.__TOLVEK_BRIDGE__.bridge.invoke('bench_report', {ready: true}); }");
          for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
          return reports->size() > before;
        })) {
      std::fprintf(stderr, "the page's bridge never came up\n");
      std::abort();
    }
  }
  ~Harness() {
    window->destroy();
    run_until([&] { return app->window_labels().empty(); }, std::chrono::seconds(10));
    std::error_code ignored;
    stdfs::remove_all(dir, ignored);
  }

  // One note change through `command`; the page's time in milliseconds, checked against what the
  // page received.
  std::optional<double> change(const std::string& command, std::string& error) {
    hot.capture_session_starts.push_back(hot.text.size());
    const std::string mark = "answer " + std::to_string(++round);
    hot.text += "\n\n" + mark;
    hot.capture_session_timestamps.push_back("2026-02-01T00:00:00Z");
    std::string session;
    records::stored_session_write_buffer(hot, session);
    const std::size_t before = reports->size();
    window->evaluate_script(fmt::format(R"JS((async () => {{
      const bridge = window.__TOLVEK_BRIDGE__.bridge;
      const session = {};
      const started = performance.now();
      let state, failure = null;
      try {{ state = await bridge.invoke({}, {{ mutations: [{{ type: "updateSession", session }}] }}); }}
      catch (e) {{ failure = String(e); }}
      const ms = performance.now() - started;
      const hot = state && state.sessions[{}];
      bridge.invoke("bench_report", {{ ms, failure, count: state ? state.sessions.length : 0,
        ok: !!hot && hot.id === {} && hot.text.endsWith({}), revision: hot ? hot.revision : null }});
    }})();)JS",
                                        session, bj::serialize(bj::value(command)), kHot,
                                        bj::serialize(bj::value(hot.id)), bj::serialize(bj::value(mark))));
    if (!run_until([&] { return reports->size() > before; })) {
      error = "no report";
      return std::nullopt;
    }
    const bj::object report = reports->at(before);
    if (!report.at("failure").is_null()) {
      error = std::string(report.at("failure").as_string());
      return std::nullopt;
    }
    if (!report.at("ok").as_bool() || report.at("count").to_number<std::size_t>() != kSessions) {
      error = "the page's state is not the changed one";
      return std::nullopt;
    }
    hot.revision = report.at("revision").to_number<std::uint64_t>();
    return report.at("ms").to_number<double>();
  }
};

// Made by the first benchmark, gone before the program ends (GTK is not left to static destructors).
std::unique_ptr<Harness>& harness_slot() {
  static std::unique_ptr<Harness> h;
  return h;
}
Harness& harness() {
  if (!harness_slot()) harness_slot() = std::make_unique<Harness>();
  return *harness_slot();
}

void run(benchmark::State& bench, const std::string& command) {
  Harness& h = harness();
  // Untimed: the first answer of a page that holds nothing yet is whole either way.
  std::string warm_up;
  if (!h.change(command, warm_up)) return bench.SkipWithError(warm_up.c_str());
  for (auto _ : bench) {
    std::string error;
    auto ms = h.change(command, error);
    if (!ms) {
      bench.SkipWithError(error.c_str());
      break;
    }
    bench.SetIterationTime(*ms / 1000.0);
  }
  bench.SetLabel("1000 sessions of 50 KiB");
}

void BM_NoteChangeThroughTheBridge(benchmark::State& bench) { run(bench, "apply_sessions_mutations"); }
void BM_NoteChangeAnsweredWhole(benchmark::State& bench) { run(bench, "apply_sessions_mutations_whole"); }

}  // namespace

BENCHMARK(BM_NoteChangeAnsweredWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_NoteChangeThroughTheBridge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) {
  if (!bench_base::inside_private_desktop(argc, argv, TOLVEK_BENCH_WITH_DESKTOP)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  harness_slot().reset();
  benchmark::Shutdown();
  return 0;
}
