/*
 * Checks that diagnostic calls turn into queued reports and breadcrumbs with the right tags,
 * fingerprints, contexts and limits. The fixture binds a report client before a test and unbinds
 * it afterwards; in between, a test makes capture calls, takes the queued reports and compares
 * their fields. Breadcrumbs take another path: they gather in a trail that is copied into the next
 * report. The client, the startup step and the registered app are state shared across the process,
 * so the order in which tests run matters for some of them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <thread>

#include "diagnostics/app_state.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/startup.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::diagnostics {
namespace {

namespace json = boost::json;

// Boost.JSON objects iterate in insertion order, so comparing this vector checks the order of the
// keys as well as their names.
std::vector<std::string> keys_of(const json::object& object) {
  std::vector<std::string> out;
  for (const auto& member : object) out.emplace_back(member.key());
  return out;
}

class BoundClient : public testing::Test {
 protected:
  void SetUp() override { bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override { unbind_report_client(); }

  // Taking the reports empties the queue, so a test can call this again after its next capture and
  // once more expect exactly one.
  ReportEvent only_report() {
    auto reports = take_queued_reports();
    // An ASSERT macro needs a function that returns void, so this uses EXPECT and falls back to an
    // empty report. A later at() on that report's contexts then throws and fails the test without
    // reading past the end.
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? ReportEvent{} : reports.front();
  }
};

TEST_F(BoundClient, LogDiagnosticReportsNativeCallbackWithTheCallSite) {
  // The macro call has to stay on the very next line, because the reported line number is compared
  // with this value.
  const unsigned line = __LINE__ + 1;
  TOLVEK_LOG_DIAGNOSTIC("Could not schedule restoring the workspace: {}", "busy");
  const ReportEvent report = only_report();
  EXPECT_EQ(report.level, ReportLevel::error);
  EXPECT_EQ(report.message, "Could not schedule restoring the workspace: busy");
  EXPECT_EQ(report.release, "tolvek@0.3.17");
  EXPECT_EQ(report.environment, "production");
  EXPECT_EQ(report.tags, (std::vector<std::pair<std::string, std::string>>{{"operation", "native_callback"}}));
  EXPECT_EQ(report.fingerprint, (std::vector<std::string>{"{{ default }}", "native_callback"}));
  EXPECT_EQ(keys_of(report.contexts), (std::vector<std::string>{"app_state", "operation"}));
  const json::object& site = report.contexts.at("operation").as_object();
  EXPECT_EQ(keys_of(site), (std::vector<std::string>{"file", "line"}));
  EXPECT_THAT(std::string(site.at("file").as_string()), testing::EndsWith("tests/diagnostics/telemetry_test.cpp"));
  // The kind is asserted first, because the line is then read as an unsigned integer and compared
  // with an unsigned value.
  ASSERT_TRUE(site.at("line").is_uint64());
  EXPECT_EQ(site.at("line").as_uint64(), line);
}

TEST_F(BoundClient, EveryCallMakesItsOwnReport) {
  // Three identical texts must give three reports: repeated messages are not merged.
  for (int i = 0; i < 3; ++i) TOLVEK_LOG_DIAGNOSTIC("same text");
  EXPECT_EQ(take_queued_reports().size(), 3u);
}

TEST_F(BoundClient, OperationEventAndFailureDifferOnlyInLevel) {
  capture_operation_event("pdf_text", "PDF text worker failed");
  const ReportEvent event = only_report();
  EXPECT_EQ(event.level, ReportLevel::error);
  EXPECT_EQ(event.tags, (std::vector<std::pair<std::string, std::string>>{{"operation", "pdf_text"}}));
  EXPECT_EQ(event.fingerprint, (std::vector<std::string>{"{{ default }}", "pdf_text"}));
  // With no fields given, the operation context is still present, as an empty object.
  EXPECT_EQ(event.contexts.at("operation"), json::object{});

  // Set after the first report has been taken, so the id is expected on the second one.
  set_report_user("0b5f3d1e-0000-4000-8000-000000000001");
  capture_operation_failure("auth", "The refresh token had already ended", {{"attempt", 2}, {"token", "abc"}});
  const ReportEvent failure = only_report();
  EXPECT_EQ(failure.user_id, "0b5f3d1e-0000-4000-8000-000000000001");
  EXPECT_EQ(failure.level, ReportLevel::info);
  EXPECT_EQ(failure.message, "The refresh token had already ended");
  EXPECT_EQ(failure.fingerprint, (std::vector<std::string>{"{{ default }}", "auth"}));
  // The fields keep their order; the sensitive one is filtered on the way out.
  EXPECT_EQ(failure.contexts.at("operation"), (json::object{{"attempt", 2}, {"token", "[Filtered]"}}));
}

// These defaults belong to a process in which no app has been registered yet, so this test has to
// stay ahead of the one that calls register_diagnostics_app.
TEST_F(BoundClient, ReportsCarryTheAppStateWithDefaultsBeforeRegistration) {
  capture_operation_message("updater", {}, false, "UPDATE_VERSION_UNREADABLE");
  const ReportEvent report = only_report();
  const json::object& state = report.contexts.at("app_state").as_object();
  EXPECT_EQ(keys_of(state), (std::vector<std::string>{"webview", "stealthMode", "theme", "language", "focusMode",
                                                      "screenPermission", "uptimeSeconds", "sinceLaunchSeconds"}));
  EXPECT_TRUE(state.at("webview").is_null());
  EXPECT_EQ(state.at("stealthMode"), false);
  EXPECT_EQ(state.at("theme"), "system");
  EXPECT_EQ(state.at("language"), "auto");
  EXPECT_EQ(state.at("focusMode"), false);
  EXPECT_EQ(state.at("screenPermission"), "unknown");
  // The two times depend on when the test runs, so their kind is checked and not their value.
  EXPECT_TRUE(state.at("uptimeSeconds").is_uint64());
  EXPECT_TRUE(state.at("sinceLaunchSeconds").is_uint64());
}

TEST_F(BoundClient, TelemetryEventIsABreadcrumbThatTravelsWithTheNextReport) {
  capture_telemetry_event("voice.phase");
  capture_telemetry_event("voice.end_unconfirmed", json::object{{"sessionId", "s1"}, {"error", "NETWORK"}});
  capture_telemetry_event("ai.performance", json::value(5));  // not an object: no properties
  EXPECT_TRUE(take_queued_reports().empty());

  const auto trail = report_breadcrumb_trail();
  ASSERT_EQ(trail.size(), 3u);
  EXPECT_EQ(trail[0].type, "default");
  EXPECT_EQ(trail[0].category, "voice.phase");
  EXPECT_EQ(trail[0].level, ReportLevel::info);
  EXPECT_FALSE(trail[0].message);
  EXPECT_TRUE(trail[0].data.empty());
  EXPECT_EQ(trail[1].data, (json::object{{"sessionId", "s1"}, {"error", "NETWORK"}}));
  EXPECT_TRUE(trail[2].data.empty());
  // The same breadcrumb goes to the journal too. Just its last entry is compared, so entries left
  // there by earlier tests do no harm.
  EXPECT_EQ(breadcrumb_journal().back(), trail[2]);

  capture_operation_event("voice", "Listen failed");
  const ReportEvent report = only_report();
  ASSERT_EQ(report.breadcrumbs.size(), 3u);
  EXPECT_EQ(report.breadcrumbs[1], trail[1]);
}

TEST_F(BoundClient, TrailAndQueueAreBounded) {
  // Binds again over the fixture's client to get small limits. Of t0 to t3 the trail of 2 keeps t2
  // and t3; of m0 to m4 the queue of 3 keeps m2 to m4, which makes 5 - 3 = 2 dropped.
  bind_report_client({.release = "r", .environment = "e", .max_breadcrumbs = 2, .max_queued_reports = 3});
  for (int i = 0; i < 4; ++i) capture_telemetry_event("t" + std::to_string(i));
  const auto trail = report_breadcrumb_trail();
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0].category, "t2");
  EXPECT_EQ(trail[1].category, "t3");
  for (int i = 0; i < 5; ++i) capture_operation_event("op", "m" + std::to_string(i));
  const auto reports = take_queued_reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.front().message, "m2");
  EXPECT_EQ(dropped_report_count(), 2u);
}

// Each thread writes its index into the field, the tag and the fingerprint, so a report that mixed
// two threads' data would disagree with itself. Reports may arrive in any order.
TEST_F(BoundClient, ConcurrentReportsKeepTheirOwnScope) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) capture_operation_event("op" + std::to_string(t), "m", {{"t", t}});
    });
  }
  for (auto& thread : threads) thread.join();
  const auto reports = take_queued_reports();
  // 4 threads times 20 reports. The fixture sets no queue limit, so the default must hold at least
  // 80 or the oldest would be dropped.
  ASSERT_EQ(reports.size(), 80u);
  for (const auto& report : reports) {
    const auto t = report.contexts.at("operation").at("t").as_int64();
    EXPECT_EQ(report.tags.at(0).second, "op" + std::to_string(t));
    EXPECT_EQ(report.fingerprint.at(1), "op" + std::to_string(t));
  }
}

// The first pass has no client bound, the second a client bound but disabled; both must behave
// alike. In GoogleTest's default order the whole BoundClient suite runs before this test, so the
// "builder" step is not recorded ahead of the startup test below.
TEST(NoActiveClient, ReportsAndBreadcrumbsAreDroppedSilently) {
  const auto journal_before = breadcrumb_journal().size();
  for (bool bind_disabled : {false, true}) {
    if (bind_disabled) bind_report_client({.release = "r", .environment = "e", .enabled = false});
    EXPECT_FALSE(report_client_active());
    TOLVEK_LOG_DIAGNOSTIC("nobody listens");
    capture_operation_event("auth", "REFRESH_TOKEN_REJECTED");
    capture_operation_failure("deep_link", "Ignored an unsupported deep link");
    capture_telemetry_event("startup", {{"step", "x"}});
    record_startup_step("builder");
    EXPECT_TRUE(take_queued_reports().empty());
    EXPECT_TRUE(report_breadcrumb_trail().empty());
  }
  EXPECT_EQ(breadcrumb_journal().size(), journal_before);
  // There is no fixture here to unbind the disabled client from the second pass.
  unbind_report_client();
}

TEST_F(BoundClient, StartupStepsOnTheStartupThreadOnly) {
  // Holds only if no earlier test in the process has recorded a step on this thread.
  EXPECT_STREQ(last_startup_step(), "process_start");
  mark_process_start();
  record_startup_step("setup_watchdog");
  record_startup_step("setup_finished");
  EXPECT_STREQ(last_startup_step(), "setup_finished");
  // A step from another thread leaves the last step alone but still adds a breadcrumb. Joining at
  // once makes it the third in the trail.
  std::thread([] { record_startup_step("first_heartbeat"); }).join();
  EXPECT_STREQ(last_startup_step(), "setup_finished");

  const auto trail = report_breadcrumb_trail();
  ASSERT_EQ(trail.size(), 3u);
  std::vector<std::string> steps;
  for (const auto& breadcrumb : trail) {
    EXPECT_EQ(breadcrumb.category, "startup");
    EXPECT_EQ(keys_of(breadcrumb.data), (std::vector<std::string>{"step", "sinceProcessStartMs"}));
    EXPECT_TRUE(breadcrumb.data.at("sinceProcessStartMs").is_uint64());
    steps.emplace_back(breadcrumb.data.at("step").as_string());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"setup_watchdog", "setup_finished", "first_heartbeat"}));
  // Less or equal, because two steps can fall within the same millisecond.
  EXPECT_LE(trail[0].data.at("sinceProcessStartMs").as_uint64(), trail[1].data.at("sinceProcessStartMs").as_uint64());
}

TEST_F(BoundClient, RegisteredAppIsAskedOnEveryReportButTheWebViewOnce) {
  // Static, so the callbacks need no captures and the counters stay valid if a callback runs after
  // this test has ended.
  static std::atomic<int> settings_reads{0};
  static std::atomic<int> webview_queries{0};
  static std::atomic<bool> focus{false};
  static std::atomic<bool> settings_broken{false};
  force_diagnostics_clocks();
  register_diagnostics_app({
      .read_settings = []() -> std::optional<AppSettingsFacts> {
        ++settings_reads;
        if (settings_broken) return std::nullopt;
        return AppSettingsFacts{.stealth_mode = true, .theme = "dark", .language = "de"};
      },
      .focus_mode = [] { return focus.load(); },
      .webview_version = []() -> std::optional<std::string> {
        ++webview_queries;
        return "2.50.1";
      },
  });
  // A second registration must not replace the first: the values checked below still come from the
  // first one's callbacks.
  register_diagnostics_app({.read_settings = []() -> std::optional<AppSettingsFacts> { return std::nullopt; }});

  json::object first = performance_context_fields();
  EXPECT_EQ(first.at("webview"), "2.50.1");
  EXPECT_EQ(first.at("stealthMode"), true);
  EXPECT_EQ(first.at("theme"), "dark");
  EXPECT_EQ(first.at("language"), "de");
  EXPECT_EQ(first.at("focusMode"), false);

  focus = true;
  // The next settings read gives nullopt, so theme and stealth mode go back to their defaults,
  // while the focus mode is asked again and the web view version is kept.
  settings_broken = true;
  capture_operation_event("op", "m");
  const ReportEvent report = only_report();
  const json::object& second = report.contexts.at("app_state").as_object();
  EXPECT_EQ(second.at("focusMode"), true);
  EXPECT_EQ(second.at("stealthMode"), false);
  EXPECT_EQ(second.at("theme"), "system");
  EXPECT_EQ(second.at("webview"), "2.50.1");
  // One read for performance_context_fields and one for the report, even though the second gave
  // nothing; the web view was queried just once for both.
  EXPECT_EQ(settings_reads.load(), 2);
  EXPECT_EQ(webview_queries.load(), 1);
}

}  // namespace
}  // namespace tolvek::diagnostics
