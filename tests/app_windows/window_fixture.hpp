#pragma once
// A real application object on the test's private display: the fixture pages in real web views,
// the window commands behind the bridge, and helpers that let a page call a command or report the
// events it received.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "app/windows/window_commands.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "desktop/fixture_assets.hpp"
#include "diagnostics/report_client.hpp"
#include "store/settings/settings_store.hpp"
#include "support/main_loop.hpp"

namespace tolvek::test {

namespace json = boost::json;

// Installed in a page: an event receiver and a call helper whose answer comes back through "report".
inline constexpr const char* page_helpers = R"JS(
  if (!window.__events) {
    window.__events = [];
    window.__TOLVEK_BRIDGE__ = { channel: () => {}, event: (e) => window.__events.push(e) };
    window.__call = async (name, args) => {
      const r = await fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST",
        headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
        body: JSON.stringify(args) });
      return { status: r.status, body: JSON.parse(await r.text()) };
    };
  }
)JS";

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::mark_main_thread();
    diagnostics::bind_report_client({});
  }

  void SetUp() override {
    auto entries = app::window_commands();
    entries.push_back({"report", desktop::RunKind::sync, [this](desktop::CommandCall& c) {
                         const auto& payload = std::get<json::value>(c.payload);
                         std::lock_guard lock(reports_mutex);
                         reports[std::string(payload.at("tag").as_string())] = payload;
                         c.reply.succeed(nullptr);
                       }});
    table = std::make_unique<desktop::CommandTable>(std::move(entries));
    EXPECT_TRUE(app.add_commands(table->entries()));
    desktop::add_core_framework_commands(app);
    app.manage(std::make_shared<store::SettingsStore>());
  }

  void TearDown() override {
    for (const auto& label : app.window_labels()) app.window(label)->destroy();
    run_until([&] { return app.window_labels().empty(); });
  }

  // Spins the main loop until the condition holds.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return tolvek::test::run_main_loop_until(done, limit);
  }

  // Lets the main loop run the tasks queued so far (and what they queue on the way).
  void drain_main() {
    bool done = false;
    desktop::post_to_main([&done] { done = true; });
    run_until([&] { return done; });
  }

  // Runs `work` on another thread while the main loop keeps serving the windows it waits for.
  template <typename F>
  auto off_main(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    run_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    drain_main();  // what the work posted to the main thread (window messages, events) has run
    return future.get();
  }

  // The workspace as the configuration describes it (created hidden), with its page ready.
  std::shared_ptr<desktop::Window> open_main() {
    for (const auto& config : app.context().config.windows) {
      if (config.label != "main") continue;
      auto window = app.create_window(config);
      EXPECT_TRUE(window) << window.error();
      if (!window) return nullptr;
      EXPECT_TRUE(page_ready("main"));
      return *window;
    }
    ADD_FAILURE() << "no main window in the configuration";
    return nullptr;
  }

  // Installs the helpers once the window's own page is loaded (the page proves it by calling).
  bool page_ready(const std::string& label) {
    const std::string tag = label + "-ready";
    auto next = std::chrono::steady_clock::now();
    return run_until([&] {
      if (report(tag)) return true;
      if (std::chrono::steady_clock::now() >= next) {
        if (auto window = app.window(label))
          window->evaluate_script(std::string(page_helpers) + "window.__call('report', { tag: '" + tag + "' });");
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      }
      return false;
    });
  }

  // A command called by the window's page; answers {status, body}.
  json::value page_call(const std::string& label, const std::string& command, const json::object& args = {}) {
    const std::string tag = fmt::format("call-{}", ++serial);
    app.window(label)->evaluate_script(fmt::format(
        "window.__call('{}', {}).then((r) => window.__call('report', {{ tag: '{}', result: r }}));", command,
        json::serialize(args), tag));
    EXPECT_TRUE(run_until([&] { return report(tag).has_value(); })) << command;
    auto got = report(tag);
    return got ? got->at("result") : json::value();
  }

  // The events the window's page received so far, as {event, payload} objects.
  json::array page_events(const std::string& label) {
    const std::string tag = fmt::format("events-{}", ++serial);
    app.window(label)->evaluate_script(
        fmt::format("window.__call('report', {{ tag: '{}', events: window.__events }});", tag));
    EXPECT_TRUE(run_until([&] { return report(tag).has_value(); }));
    auto got = report(tag);
    return got ? got->at("events").as_array() : json::array();
  }

  std::size_t count_events(const std::string& label, std::string_view name, const json::value& payload) {
    std::size_t n = 0;
    for (const auto& e : page_events(label))
      if (e.at("event") == json::value(name) && e.at("payload") == payload) ++n;
    return n;
  }

  std::optional<json::value> report(const std::string& tag) {
    std::lock_guard lock(reports_mutex);
    auto it = reports.find(tag);
    if (it == reports.end()) return std::nullopt;
    return it->second;
  }

  // Start-up steps recorded so far.
  static bool step_recorded(std::string_view step) {
    for (const auto& crumb : diagnostics::report_breadcrumb_trail())
      if (crumb.category == "startup" && crumb.data.contains("step") && crumb.data.at("step") == json::value(step))
        return true;
    return false;
  }

  // The GTK top-level with that title.
  static GtkWindow* toplevel(std::string_view title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
      if (t && title == t) found = GTK_WINDOW(item->data);
    }
    g_list_free(all);
    return found;
  }

  std::filesystem::path settings_path() {
    auto dir = app.app_data_dir();
    EXPECT_TRUE(dir);
    return *dir / "settings.json";
  }
  std::optional<json::value> stored_settings() {
    std::ifstream in(settings_path());
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(settings_path().parent_path());
    std::ofstream(settings_path()) << text;
  }

  // Presents and reveals the workspace as its page does.
  void present_and_reveal(const std::shared_ptr<desktop::Window>& main) {
    main->set_cloaked(true);
    main->show();
    EXPECT_EQ(page_call("main", "present_workspace_window").at("body"), json::value(true));
    EXPECT_EQ(page_call("main", "reveal_workspace_window").at("status"), json::value(200));
    EXPECT_TRUE(run_until([&] { return main->is_mapped(); }));
  }

  desktop::App app{fixture_context(), desktop::AppOptions{false, 4}};
  std::unique_ptr<desktop::CommandTable> table;
  std::map<std::string, json::value> reports;
  std::mutex reports_mutex;
  int serial = 0;
};

}  // namespace tolvek::test
