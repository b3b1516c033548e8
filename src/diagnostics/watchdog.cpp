/*
 * Finds a main thread that no longer runs posted work and visible web views that have gone silent,
 * and reports each as an operation message. One detached thread repeats three steps: choose a
 * wait, sleep on the token, check. A check posts a probe to the main thread, and the time the
 * probe writes when it runs is what later checks measure from. The probe mark and the heartbeat
 * registry are shared between threads, each under its own mutex.
 */
#include "diagnostics/watchdog.hpp"

#include <pthread.h>
#include <time.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "diagnostics/log.hpp"
#include "diagnostics/startup.hpp"
#include "diagnostics/telemetry.hpp"
#include "diagnostics/whole_seconds.hpp"

namespace tolvek::diagnostics {
namespace {

class SystemWatchdogClock final : public WatchdogClock {
 public:
  WatchInstant now() const override { return base::BootClock::now(); }
  nanoseconds uptime() const override {
    // CLOCK_MONOTONIC stands still on Linux while the machine is suspended, so uptime by itself
    // would not show a suspend.
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return origin_;
    return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec) - origin_;
  }

 private:
  nanoseconds origin_ = [] {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return nanoseconds(0);
    return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
  }();
};

std::uint64_t whole_milliseconds(nanoseconds elapsed) {
  // Cast to unsigned, a negative count would become a huge number.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

const WatchdogClock& system_watchdog_clock() {
  static const SystemWatchdogClock clock;
  return clock;
}

Watchdog::Watchdog(WatchdogHost host, HeartbeatRegistry& registry, const WatchdogClock& clock)
    : host_(std::move(host)),
      registry_(registry),
      clock_(clock),
      probe_(std::make_shared<ProbeMark>()),
      last_check_(clock.now()),
      previous_uptime_(clock.uptime()) {
  // Starts as if a probe had just run, so the first check does not measure from an unset time.
  probe_->processed_at = last_check_;
}

nanoseconds Watchdog::choose_wait() {
  // window_exists is called with this mutex held, here and in check_webviews, so the host's
  // function must not wait for anything that needs the registry.
  std::lock_guard lock(registry_.mutex);
  for (const auto& [label, beat] : registry_.entries)
    if (beat.visible && host_.window_exists && host_.window_exists(label)) return kWatchdogVisibleWait;
  return kWatchdogIdleWait;
}

// Takes the wait that has just ended, since the age allowed for a probe depends on it. False,
// which comes only from post_to_main, tells the thread to stop.
bool Watchdog::check(nanoseconds wait) {
  const WatchInstant now = clock_.now();
  const nanoseconds uptime = clock_.uptime();
  const nanoseconds gap = now - last_check_;
  const nanoseconds growth = std::max(uptime - previous_uptime_, nanoseconds(0));
  // A wait of a few seconds that took longer than this means the process or the machine was
  // suspended: nothing stalled, and every clock starts afresh.
  const bool resumed = gap > kWatchdogResumeGap || growth > kWatchdogResumeGap;
  last_check_ = now;
  previous_uptime_ = uptime;
  if (resumed) {
    {
      std::lock_guard lock(probe_->mutex);
      probe_->processed_at = now;
    }
    hang_reported_ = false;
    resumed_at_ = uptime;
  }

  check_webviews(resumed, now);

  nanoseconds elapsed;
  {
    std::lock_guard lock(probe_->mutex);
    elapsed = now - probe_->processed_at;
  }
  // A probe posted by the previous check should be about one wait old. With a wait of 2 s and a
  // probe margin of 1 s, say, an age of 3 s still counts as answered, and 4 s means the probe has
  // not run yet.
  const nanoseconds margin = wait + kProbeMargin;
  // A hang is reported once; the flag clears when a probe has run again or after a resume. An age
  // above the margin but within the limit leaves it unchanged.
  if (elapsed > kMainThreadHangLimit && !hang_reported_) {
    report_hang(elapsed);
    hang_reported_ = true;
  } else if (elapsed <= margin) {
    hang_reported_ = false;
  }

  // A probe is still in flight: a stuck main thread gets no more of them.
  if (elapsed > margin) return true;
  if (!host_.post_to_main) return true;
  // The task shares ownership of the mark, so it may run after the watchdog is gone, but it holds
  // the clock by plain pointer, and the clock must outlive it. The time is taken before the lock,
  // so waiting for the mutex does not make the probe look later.
  return host_.post_to_main([mark = probe_, clock = &clock_] {
    const WatchInstant ran = clock->now();
    std::lock_guard lock(mark->mutex);
    mark->processed_at = ran;
  });
}

void Watchdog::check_webviews(bool resumed, WatchInstant now) {
  std::lock_guard lock(registry_.mutex);
  for (auto& [label, beat] : registry_.entries) {
    // Time spent suspended must not count as a view's silence, so each one is measured from now.
    if (resumed) {
      beat.last_seen = now;
      beat.reported = false;
    }
    if (!beat.visible || beat.reported) continue;
    if (now - beat.last_seen <= kWebviewSilenceLimit) continue;
    // A closed window is given up on, never reported.
    if (host_.window_exists && host_.window_exists(label)) {
      boost::json::object fields;
      fields["window"] = label;
      fields["unresponsiveMs"] = whole_milliseconds(now - beat.last_seen);
      capture_operation_message("webview_unresponsive", std::move(fields), false,
                                "Visible webview stopped responding");
    }
    // Set for a closed window too, so the entry is passed over from now on, until something clears
    // the flag, as a resume does above.
    beat.reported = true;
  }
}

void Watchdog::report_hang(nanoseconds elapsed) {
  boost::json::object fields;
  fields["unresponsiveMs"] = whole_milliseconds(elapsed);
  if (resumed_at_) {
    fields["secondsSinceResume"] = whole_seconds(clock_.uptime() - *resumed_at_);
  } else {
    fields["secondsSinceResume"] = nullptr;
  }
  boost::json::array labels;
  {
    std::lock_guard lock(registry_.mutex);
    for (auto& label : visible_webview_labels(registry_)) labels.emplace_back(label);
  }
  fields["visibleWindows"] = std::move(labels);
  fields["processUptimeMs"] = whole_milliseconds(time_since_process_start());
  fields["lastStartupStep"] = last_startup_step();
  capture_operation_message("native_main_thread_hang", std::move(fields), false,
                            "Main thread has not processed a watchdog probe");
}

void WakeToken::wait_for(nanoseconds duration) {
  std::unique_lock lock(mutex_);
  // The flag keeps a wake that came before the wait began, which then returns at once. Clearing it
  // afterwards makes several earlier wakes count as one.
  changed_.wait_for(lock, duration, [this] { return woken_; });
  woken_ = false;
}

void WakeToken::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void start_watchdog_thread(WatchdogHost host) {
  static std::once_flag once;
  // Only the first call's host is used; later calls start nothing.
  std::call_once(once, [&host] {
    // Never freed: the detached thread and the heartbeats use it for the life of the process.
    auto* token = new WakeToken();
    try {
      std::thread thread([host = std::move(host), token]() mutable {
        ::pthread_setname_np(::pthread_self(), "tolvek-watchdog");
        Watchdog watchdog(std::move(host), heartbeat_registry(), system_watchdog_clock());
        for (;;) {
          const nanoseconds wait = watchdog.choose_wait();
          token->wait_for(wait);
          // Nothing starts the thread again after this, as the once flag is spent; later wakes
          // only set the flag in the token.
          if (!watchdog.check(wait)) return;
        }
      });
      thread.detach();
    } catch (const std::system_error&) {
      write_standard_error_line("could not start diagnostics watchdog");
      // Ends the process at once, without destructors or exit handlers: the application does not
      // run on without its watchdog.
      std::_Exit(1);
    }
    set_watchdog_waker([token] { token->wake(); });
  });
}

}  // namespace tolvek::diagnostics
