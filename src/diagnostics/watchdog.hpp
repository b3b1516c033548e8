#pragma once
// The watchdog: a thread of its own that notices a main thread which no longer runs the small tasks
// (probes) it posts to the event loop, and a visible web view that no longer sends heartbeats, and
// reports each stall once. Time the machine spent suspended does not count as a stall. It only
// reports; it never restarts, closes or repairs anything.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "diagnostics/heartbeat.hpp"

namespace tolvek::diagnostics {

using std::chrono::nanoseconds;

// Waits between checks, and the limits; every comparison with them is strict.
inline constexpr nanoseconds kWatchdogVisibleWait = std::chrono::seconds(2);
inline constexpr nanoseconds kWatchdogIdleWait = std::chrono::seconds(6);
inline constexpr nanoseconds kWatchdogResumeGap = std::chrono::seconds(15);
inline constexpr nanoseconds kWebviewSilenceLimit = std::chrono::seconds(15);
inline constexpr nanoseconds kMainThreadHangLimit = std::chrono::seconds(10);
// Added to the current wait: how long a posted probe may be in flight before no further one is
// posted, and how recent a processed probe must be for the main thread to count as recovered.
inline constexpr nanoseconds kProbeMargin = std::chrono::seconds(2);

// What the watchdog needs of the application.
struct WatchdogHost {
  // Whether the application still has a web-view window with this label.
  std::function<bool(std::string_view label)> window_exists;
  // Queues the probe on the main thread's event loop; false once the event loop has ended.
  std::function<bool(std::function<void()> probe)> post_to_main;
};

class WatchdogClock {
 public:
  virtual ~WatchdogClock() = default;
  // Counts time spent suspended (CLOCK_BOOTTIME): silences, hangs and gaps are measured on it.
  virtual WatchInstant now() const = 0;
  // Does not count time spent suspended (CLOCK_MONOTONIC), from an origin of its own.
  virtual nanoseconds uptime() const = 0;
};

const WatchdogClock& system_watchdog_clock();

// The watchdog's state and its check, apart from the thread that waits between checks.
class Watchdog {
 public:
  Watchdog(WatchdogHost host, HeartbeatRegistry& registry, const WatchdogClock& clock);

  // 2 s while a visible web view's window exists, else 6 s.
  nanoseconds choose_wait();
  // One check after a wait that was chosen as `wait`: resume, web views, main thread, probe. False
  // when the probe could not be posted because the event loop has ended (the thread then ends).
  bool check(nanoseconds wait);

 private:
  struct ProbeMark {
    std::mutex mutex;
    WatchInstant processed_at;
  };

  void check_webviews(bool resumed, WatchInstant now);
  void report_hang(nanoseconds elapsed);

  WatchdogHost host_;
  HeartbeatRegistry& registry_;
  const WatchdogClock& clock_;
  std::shared_ptr<ProbeMark> probe_;
  WatchInstant last_check_;
  nanoseconds previous_uptime_;
  std::optional<nanoseconds> resumed_at_;
  bool hang_reported_ = false;
};

// A thread's wake-up token: a wake given while the thread is not waiting makes its next wait return
// at once.
class WakeToken {
 public:
  // Waits for the duration or a wake, whichever comes first; consumes the wake.
  void wait_for(nanoseconds duration);
  void wake();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

// Starts the detached thread "tolvek-watchdog", which checks for the life of the event loop, and
// makes heartbeats wake it. Only the first call starts one. A thread that cannot be created ends the
// program with "could not start diagnostics watchdog".
void start_watchdog_thread(WatchdogHost host);

}  // namespace tolvek::diagnostics
