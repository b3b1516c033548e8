// The watchdog on a settable clock: a stalled main thread and a silent visible web view are each
// reported once per stall, suspension is not a stall, and the wait follows the visible windows.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <thread>

#include "diagnostics/heartbeat.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/startup.hpp"
#include "diagnostics/watchdog.hpp"
#include "watchdog_fixture.hpp"

namespace tolvek::diagnostics::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

const json::object& fields_of(const ReportEvent& report) { return report.contexts.at("operation").as_object(); }

class WatchdogTest : public WatchdogFixture {};

TEST_F(WatchdogTest, AStalledMainThreadIsReportedOnceUntilItRecovers) {
  Watchdog watchdog(host(), registry_, clock_);
  // A window that was closed while visible: it counts for nothing but is still listed.
  registry_.record("settings", true, clock_.now());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step(watchdog, true), kWatchdogIdleWait);
  EXPECT_TRUE(reports_of("native_main_thread_hang").empty());

  // Blocked for 30 s: reported at the first check after 10 s (the second 6 s wait), and only then.
  nanoseconds blocked{0};
  std::vector<nanoseconds> reported_at;
  while (blocked < 30s) {
    blocked += step(watchdog, false);
    if (reports_of("native_main_thread_hang").size() > reported_at.size()) reported_at.push_back(blocked);
  }
  ASSERT_EQ(reported_at, std::vector<nanoseconds>{12s});
  // Posting stopped once the first probe was overdue: nothing piles up on the stuck thread.
  EXPECT_EQ(pending_probes(), 1u);

  const ReportEvent hang = reports_of("native_main_thread_hang").front();
  EXPECT_EQ(hang.level, ReportLevel::error);
  EXPECT_EQ(hang.message, "Main thread has not processed a watchdog probe");
  EXPECT_EQ(hang.fingerprint, (std::vector<std::string>{"{{ default }}", "native_main_thread_hang"}));
  const json::object& fields = fields_of(hang);
  EXPECT_EQ(keys_of(fields), (std::vector<std::string>{"unresponsiveMs", "secondsSinceResume", "visibleWindows",
                                                       "processUptimeMs", "lastStartupStep"}));
  EXPECT_EQ(fields.at("unresponsiveMs"), 12000u);
  EXPECT_TRUE(fields.at("secondsSinceResume").is_null());
  EXPECT_EQ(fields.at("visibleWindows"), (json::array{"settings"}));
  EXPECT_TRUE(fields.at("processUptimeMs").is_uint64());
  EXPECT_EQ(fields.at("lastStartupStep"), last_startup_step());
  EXPECT_TRUE(reports_of("webview_unresponsive").empty());

  // The main thread runs again: the next check finds it responsive, and a new stall is a new report.
  run_main_thread();
  step(watchdog, true);
  EXPECT_EQ(reports_of("native_main_thread_hang").size(), 1u);
  for (int i = 0; i < 2; ++i) step(watchdog, false);
  EXPECT_EQ(reports_of("native_main_thread_hang").size(), 2u);
}

TEST_F(WatchdogTest, AResponsiveMainThreadIsNeverReported) {
  Watchdog watchdog(host(), registry_, clock_);
  open_window("main");
  registry_.record("main", true, clock_.now());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(step(watchdog, true), kWatchdogVisibleWait);
    std::lock_guard lock(registry_.mutex);
    registry_.record("main", true, clock_.now());
  }
  EXPECT_TRUE(take_queued_reports().empty());
}

TEST_F(WatchdogTest, AVisibleWebViewThatFallsSilentIsReportedOncePerSilence) {
  Watchdog watchdog(host(), registry_, clock_);
  for (const char* label : {"main", "about"}) open_window(label);
  registry_.record("main", true, clock_.now());
  registry_.record("about", false, clock_.now());  // hidden: never checked
  registry_.record("settings", true, clock_.now());  // visible, but its window is gone

  nanoseconds silent{0};
  std::vector<nanoseconds> reported_at;
  while (silent < 40s) {
    silent += step(watchdog, true);
    if (reports_of("webview_unresponsive").size() > reported_at.size()) reported_at.push_back(silent);
  }
  ASSERT_EQ(reported_at, std::vector<nanoseconds>{16s});
  const ReportEvent report = reports_of("webview_unresponsive").front();
  EXPECT_EQ(report.message, "Visible webview stopped responding");
  EXPECT_EQ(report.level, ReportLevel::error);
  EXPECT_EQ(fields_of(report), (json::object{{"window", "main"}, {"unresponsiveMs", 16000u}}));
  EXPECT_TRUE(reports_of("native_main_thread_hang").empty());
  {
    std::lock_guard lock(registry_.mutex);
    EXPECT_TRUE(registry_.entries.at("settings").reported);  // given up on without a report
    EXPECT_FALSE(registry_.entries.at("about").reported);
  }

  // It answers again: a later silence is a new report.
  {
    std::lock_guard lock(registry_.mutex);
    registry_.record("main", true, clock_.now());
  }
  for (int i = 0; i < 7; ++i) step(watchdog, true);
  EXPECT_EQ(reports_of("webview_unresponsive").size(), 1u);  // 14 s: not yet
  step(watchdog, true);
  EXPECT_EQ(reports_of("webview_unresponsive").size(), 2u);
}

TEST_F(WatchdogTest, TheWaitIsShortOnlyWhileAVisibleWebViewWindowExists) {
  struct Case {
    const char* name;
    bool visible;
    bool window_open;
    nanoseconds wait;
  } cases[] = {
      {"visible with its window", true, true, kWatchdogVisibleWait},
      {"visible, window closed", true, false, kWatchdogIdleWait},
      {"hidden with its window", false, true, kWatchdogIdleWait},
  };
  for (const Case& c : cases) {
    HeartbeatRegistry registry;
    Watchdog watchdog(host(), registry, clock_);
    EXPECT_EQ(watchdog.choose_wait(), kWatchdogIdleWait) << "empty registry";
    if (c.window_open) open_window("w");
    registry.record("w", c.visible, clock_.now());
    EXPECT_EQ(watchdog.choose_wait(), c.wait) << c.name;
    close_window("w");
  }
}

TEST_F(WatchdogTest, AGapOfMoreThanFifteenSecondsIsAResumeNotAStall) {
  struct Case {
    nanoseconds gap;
    bool resumed;
  } cases[] = {{15s, false}, {15s + 1ns, true}, {3600s, true}};
  for (const Case& c : cases) {
    forget_reports();
    HeartbeatRegistry registry;
    Watchdog watchdog(host(), registry, clock_);
    open_window("main");
    registry.record("main", true, clock_.now() - 20s);  // already silent for longer than allowed
    clock_.suspend(c.gap);
    EXPECT_TRUE(watchdog.check(kWatchdogVisibleWait));
    EXPECT_EQ(reports_of("native_main_thread_hang").size(), c.resumed ? 0u : 1u) << c.gap.count();
    EXPECT_EQ(reports_of("webview_unresponsive").size(), c.resumed ? 0u : 1u) << c.gap.count();
    close_window("main");
  }

  // After a resume the main thread gets a fresh 10 s, and its report counts from the resume.
  forget_reports();
  HeartbeatRegistry registry;
  Watchdog watchdog(host(), registry, clock_);
  clock_.suspend(60s);
  EXPECT_TRUE(watchdog.check(kWatchdogIdleWait));
  run_main_thread();
  step(watchdog, false);
  EXPECT_TRUE(reports_of("native_main_thread_hang").empty());
  step(watchdog, false);
  const auto hangs = reports_of("native_main_thread_hang");
  ASSERT_EQ(hangs.size(), 1u);
  EXPECT_EQ(fields_of(hangs[0]).at("secondsSinceResume"), 12u);
  EXPECT_EQ(fields_of(hangs[0]).at("unresponsiveMs"), 12000u);
}

TEST_F(WatchdogTest, TheWatchdogEndsWhenTheEventLoopHasEnded) {
  Watchdog watchdog(host(), registry_, clock_);
  EXPECT_TRUE(watchdog.check(kWatchdogIdleWait));
  run_main_thread();
  end_loop();
  clock_.advance(kWatchdogIdleWait);
  EXPECT_FALSE(watchdog.check(kWatchdogIdleWait));
  EXPECT_TRUE(take_queued_reports().empty());
}

TEST_F(WatchdogTest, WithoutActiveCrashReportingTheChecksGoOnAndReportNothing) {
  unbind_report_client();
  Watchdog watchdog(host(), registry_, clock_);
  for (int i = 0; i < 5; ++i) step(watchdog, false);
  run_main_thread();
  // Recovered: probing goes on.
  step(watchdog, false);
  EXPECT_EQ(pending_probes(), 1u);
  EXPECT_TRUE(take_queued_reports().empty());
}

TEST(HeartbeatRegistryTest, AHeartbeatClearsReportedAndTellsWhenTheWindowBecameVisible) {
  HeartbeatRegistry registry;
  const WatchInstant t0{};
  struct Step {
    bool visible;
    bool newly_visible;
  } steps[] = {{false, false}, {true, true}, {true, false}, {false, false}, {true, true}};
  for (const Step& s : steps) {
    if (registry.entries.contains("main")) registry.entries.at("main").reported = true;
    EXPECT_EQ(registry.record("main", s.visible, t0 + 1s), s.newly_visible);
    EXPECT_FALSE(registry.entries.at("main").reported);
    EXPECT_EQ(registry.entries.at("main").visible, s.visible);
  }
  EXPECT_TRUE(registry.record("about", true, t0)) << "a window new to the registry";
  EXPECT_EQ(visible_webview_labels(registry), (std::vector<std::string>{"about", "main"}));
}

TEST(WakeTokenTest, AWakeEndsTheWaitOrTheNextOne) {
  WakeToken token;
  // Given before the wait: the wait returns at once (an hour would time the test out).
  token.wake();
  token.wait_for(std::chrono::hours(1));
  // Given during the wait.
  std::atomic<bool> waiting{false};
  std::thread waker([&] {
    while (!waiting.load()) std::this_thread::yield();
    token.wake();
  });
  waiting.store(true);
  token.wait_for(std::chrono::hours(1));
  waker.join();
}

}  // namespace
}  // namespace tolvek::diagnostics::test
