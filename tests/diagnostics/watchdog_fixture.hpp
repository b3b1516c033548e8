#pragma once
// A watchdog on a settable clock, with windows and a main thread that the test controls, and the
// reports it made.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/report_client.hpp"
#include "diagnostics/watchdog.hpp"

namespace tolvek::diagnostics::test {

class FakeWatchdogClock final : public WatchdogClock {
 public:
  WatchInstant now() const override { return WatchInstant(nanoseconds(boot_.load())); }
  nanoseconds uptime() const override { return nanoseconds(awake_.load()); }
  // Time passing while the machine runs.
  void advance(nanoseconds d) {
    boot_ += d.count();
    awake_ += d.count();
  }
  // Time passing while the machine sleeps: only the clock that counts suspension moves.
  void suspend(nanoseconds d) { boot_ += d.count(); }

 private:
  std::atomic<std::int64_t> boot_{1'000'000'000'000};
  std::atomic<std::int64_t> awake_{5'000'000'000};
};

class WatchdogFixture : public testing::Test {
 protected:
  void SetUp() override { bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override { unbind_report_client(); }

  WatchdogHost host() {
    WatchdogHost h;
    h.window_exists = [this](std::string_view label) {
      std::lock_guard lock(mutex_);
      return windows_.contains(std::string(label));
    };
    h.post_to_main = [this](std::function<void()> probe) {
      std::lock_guard lock(mutex_);
      if (loop_ended_) return false;
      pending_.push_back(std::move(probe));
      return true;
    };
    return h;
  }

  void open_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
  }
  void close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  void end_loop() {
    std::lock_guard lock(mutex_);
    loop_ended_ = true;
  }
  // The main thread runs what was posted to it.
  void run_main_thread() {
    std::vector<std::function<void()>> probes;
    {
      std::lock_guard lock(mutex_);
      probes.swap(pending_);
    }
    for (auto& probe : probes) probe();
  }
  std::size_t pending_probes() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  // One wait and the check after it, as the watchdog thread does them; answers the wait.
  nanoseconds step(Watchdog& watchdog, bool main_thread_runs) {
    const nanoseconds wait = watchdog.choose_wait();
    clock_.advance(wait);
    EXPECT_TRUE(watchdog.check(wait));
    if (main_thread_runs) run_main_thread();
    return wait;
  }

  // The reports made since the last call, with the operation given.
  std::vector<ReportEvent> reports_of(std::string_view operation) {
    for (auto& report : take_queued_reports()) seen_.push_back(std::move(report));
    std::vector<ReportEvent> out;
    for (const auto& report : seen_)
      for (const auto& [key, value] : report.tags)
        if (key == "operation" && value == operation) out.push_back(report);
    return out;
  }
  void forget_reports() {
    take_queued_reports();
    seen_.clear();
  }

  FakeWatchdogClock clock_;
  HeartbeatRegistry registry_;

 private:
  std::mutex mutex_;
  std::set<std::string> windows_;
  std::vector<std::function<void()>> pending_;
  bool loop_ended_ = false;
  std::vector<ReportEvent> seen_;
};

inline std::vector<std::string> keys_of(const boost::json::object& object) {
  std::vector<std::string> out;
  for (const auto& member : object) out.emplace_back(member.key());
  return out;
}

}  // namespace tolvek::diagnostics::test
