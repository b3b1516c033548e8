// The web views' telemetry commands through the real dispatcher: the fixed configuration, the
// snapshot of journal, identity and contexts, and heartbeats recorded per calling window.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <thread>

#include "app/telemetry/telemetry_commands.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/heartbeat.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/telemetry.hpp"
#include "support/command_call/command_call.hpp"

namespace tolvek::app {
namespace {

namespace json = boost::json;

// Boost.JSON objects iterate in insertion order as long as nothing is erased, so comparing this
// list checks the order of the members as well as their names.
std::vector<std::string> keys_of(const json::object& object) {
  std::vector<std::string> out;
  for (const auto& member : object) out.emplace_back(member.key());
  return out;
}

// Each test gets its own command table and App with a report client bound around it. The journal,
// the identity and the heartbeat registry are reached through free functions and outlive the
// fixture.
class TelemetryCommands : public testing::Test {
 protected:
  void SetUp() override { diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override {
    // Workers are joined before the client is unbound, so no command is still running on them when
    // the client goes away.
    app_.workers().join();
    diagnostics::unbind_report_client();
  }

  // An empty window stands for a call that comes from no web view; otherwise the caller is "main".
  tolvek::test::CommandAnswer call(const std::string& name, json::value args = json::object{},
                                   std::optional<std::string> window = std::string("main")) {
    return tolvek::test::call_command(table_, app_, name, args, {}, std::move(window));
  }
  json::value call_ok(const std::string& name, json::value args = json::object{}) {
    auto answer = call(name, std::move(args));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one.
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return json::parse(answer.json);
  }

  // The "startup" breadcrumbs of the step given, in the journal.
  static std::size_t journal_steps(std::string_view step) {
    std::size_t count = 0;
    for (const auto& breadcrumb : diagnostics::breadcrumb_journal()) {
      // The step may be missing or of another type. get_string requires that the value is a
      // string, so both are checked first.
      const json::value* marked = breadcrumb.data.if_contains("step");
      if (breadcrumb.category == "startup" && marked && marked->is_string() && marked->get_string() == step) ++count;
    }
    return count;
  }

  desktop::CommandTable table_{telemetry_commands()};
  desktop::App app_{config::build_generated_context(config::embedded_assets()), desktop::AppOptions{false, 2}};
};

TEST_F(TelemetryCommands, TheConfigurationIsFixedForTheBuild) {
  const json::value answer = call_ok("telemetry_configuration");
  const json::object& configuration = answer.as_object();
  EXPECT_EQ(keys_of(configuration), (std::vector<std::string>{"enabled", "release", "environment", "dsn", "os", "arch"}));
  EXPECT_EQ(configuration.at("enabled"), true);
  EXPECT_EQ(configuration.at("release"), json::value("tolvek@" + app_.context().config.version));
  EXPECT_EQ(configuration.at("environment"), "production");
  EXPECT_EQ(configuration.at("os"), "linux");
  EXPECT_EQ(configuration.at("arch"), "x86_64");
  // Whatever the page sends is not read, and the answer stays the same in every state.
  diagnostics::unbind_report_client();
  // Unbinding here means TearDown does it a second time, so unbinding has to be harmless when no
  // client is bound.
  EXPECT_EQ(call_ok("telemetry_configuration", json::object{{"enabled", false}}), answer);
}

TEST_F(TelemetryCommands, ThePageReportsToTheAddressTheCoresClientWasGiven) {
  // Before the client is set up: the build's address.
  EXPECT_EQ(call_ok("telemetry_configuration").at("dsn"), json::value(diagnostics::configured_crash_dsn()));
  // A client sent elsewhere (as a test build's is): the page is sent there too.
  const std::string address = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/4242";
  // If the two addresses were equal, the checks below would pass even if the page were never
  // redirected.
  ASSERT_NE(address, diagnostics::configured_crash_dsn());
  // SetUp has already bound a client, which is released before another one is set up with its own
  // address.
  diagnostics::unbind_report_client();
  diagnostics::CrashClientSettings settings;
  // A loopback address, so nothing this client sends leaves the machine. The short flush limit
  // keeps its shutdown from holding up the test.
  settings.dsn = address;
  settings.release = "tolvek@" + app_.context().config.version;
  settings.send_interval = std::chrono::milliseconds(0);
  settings.flush_limit = std::chrono::milliseconds(200);
  char program[] = "tolvek";
  // Built like the arguments of main: one entry followed by a null pointer, matching the count of
  // 1 passed below.
  char* argv[] = {program, nullptr};
  {
    const auto client = diagnostics::crash_client_options(settings, 1, argv);
    EXPECT_EQ(call_ok("telemetry_configuration").at("dsn"), json::value(address));
  }
  // The client's block has ended, and the page is still sent to the client's address: it does not
  // fall back to the build's.
  EXPECT_EQ(call_ok("telemetry_configuration").at("dsn"), json::value(address));
}

TEST_F(TelemetryCommands, TheSnapshotCarriesTheJournalTheIdentityAndTheContexts) {
  json::object snapshot = call_ok("telemetry_snapshot").as_object();
  EXPECT_EQ(keys_of(snapshot), (std::vector<std::string>{"breadcrumbs", "user", "contexts"}));
  // Without an identity the id is null and the member is still there. This needs that nothing in
  // the process has set an identity before.
  EXPECT_EQ(snapshot.at("user"), (json::object{{"id", nullptr}}));  // no identity yet
  const json::object& contexts = snapshot.at("contexts").as_object();
  EXPECT_EQ(keys_of(contexts), (std::vector<std::string>{"os", "device", "compiler", "app_diagnostics", "app_state"}));
  const json::object& app_diagnostics = contexts.at("app_diagnostics").as_object();
  EXPECT_EQ(keys_of(app_diagnostics), (std::vector<std::string>{"logicalCpus", "uptimeSeconds"}));
  EXPECT_GE(app_diagnostics.at("logicalCpus").to_number<std::uint64_t>(), 1u);
  EXPECT_EQ(contexts.at("app_state").at("screenPermission"), "unknown");

  // More breadcrumbs than the journal keeps: the newest 1000, oldest first, in the protocol's form.
  for (int i = 0; i < 1005; ++i) diagnostics::capture_telemetry_event("event." + std::to_string(i));
  // With the 1005 numbered events this makes 1006 for 1000 places. The six oldest, event.0 to
  // event.5, are pushed out, which is why the snapshot begins at event.6.
  diagnostics::capture_telemetry_event("voice.phase", {{"phase", "listening"}});
  diagnostics::set_installation_identity("6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b");
  snapshot = call_ok("telemetry_snapshot").as_object();
  const json::array& breadcrumbs = snapshot.at("breadcrumbs").as_array();
  ASSERT_EQ(breadcrumbs.size(), 1000u);
  EXPECT_EQ(breadcrumbs.front().at("category"), "event.6");
  const json::object& last = breadcrumbs.back().as_object();
  // Members without content are left out: this breadcrumb has data but no message, and the oldest
  // one below, captured without data, has no "data" member either.
  EXPECT_EQ(keys_of(last), (std::vector<std::string>{"timestamp", "category", "data"}));
  // A floating-point number, even when the seconds happen to be whole, so the page gets one kind
  // of number for each timestamp.
  EXPECT_TRUE(last.at("timestamp").is_double());
  EXPECT_EQ(last.at("data"), (json::object{{"phase", "listening"}}));
  EXPECT_EQ(keys_of(breadcrumbs.front().as_object()), (std::vector<std::string>{"timestamp", "category"}));
  EXPECT_EQ(snapshot.at("user"), (json::object{{"id", "6f1c2a9e-3b4d-4e5f-8a6b-7c8d9e0f1a2b"}}));
}

TEST_F(TelemetryCommands, HeartbeatsAreRecordedPerCallingWindowAndTheFirstMarksItsStep) {
  // Heartbeats from several windows at once: exactly one marks the step.
  std::vector<std::thread> windows;
  for (const char* label : {"main", "settings", "about"})
    windows.emplace_back([this, label] {
      auto answer = call("telemetry_heartbeat", json::object{{"visible", true}}, std::string(label));
      EXPECT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(answer.json, "null");
    });
  for (auto& window : windows) window.join();
  // Exactly one only holds if no earlier test in the same process has sent a heartbeat, since the
  // journal is shared.
  EXPECT_EQ(journal_steps("first_heartbeat"), 1u);
  // A later heartbeat from "main" overwrites that window's entry with the new visibility and adds
  // no further step.
  EXPECT_TRUE(call("telemetry_heartbeat", json::object{{"visible", false}}).ok);
  EXPECT_EQ(journal_steps("first_heartbeat"), 1u);
  {
    auto& registry = diagnostics::heartbeat_registry();
    // The entries are read under the registry's mutex. visible_webview_labels is called while it
    // is held, so that function relies on its caller for the lock. The block ends before more
    // heartbeats are sent.
    std::lock_guard lock(registry.mutex);
    EXPECT_FALSE(registry.entries.at("main").visible);
    EXPECT_TRUE(registry.entries.at("settings").visible);
    // Windows last reported as hidden are left out, so "main" is missing, and the labels come in
    // alphabetical order whatever order the threads ran in.
    EXPECT_EQ(diagnostics::visible_webview_labels(registry), (std::vector<std::string>{"about", "settings"}));
  }

  // A missing value, a wrong type and null are all refused with an error naming the argument; none
  // of them is taken as "not visible".
  struct Refused {
    json::value args;
  } refused[] = {{json::object{}}, {json::object{{"visible", "yes"}}}, {json::object{{"visible", nullptr}}}};
  for (const auto& r : refused) {
    auto answer = call("telemetry_heartbeat", r.args);
    EXPECT_FALSE(answer.ok) << json::serialize(r.args);
    EXPECT_NE(answer.json.find("invalid args `visible` for command `telemetry_heartbeat`"), std::string::npos)
        << answer.json;
  }
  // A call that comes from no window's web view records nothing.
  EXPECT_FALSE(call("telemetry_heartbeat", json::object{{"visible", true}}, std::nullopt).ok);
}

}  // namespace
}  // namespace tolvek::app
