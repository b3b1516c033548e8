#pragma once
// The web views' signs of life: each window's latest heartbeat (when, and whether it was visible),
// which the watchdog reads to find a visible web view that stopped answering.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace tolvek::diagnostics {

using WatchInstant = base::BootClock::time_point;

struct WebviewHeartbeat {
  // When the window last sent a heartbeat, or when the watchdog last reset it after a resume.
  WatchInstant last_seen{};
  bool visible = false;
  // The watchdog has reported this window, or given up on it, since `last_seen` was last set.
  bool reported = false;
};

// Window label -> latest heartbeat. Entries are never removed: a closed window keeps its last values.
struct HeartbeatRegistry {
  std::mutex mutex;
  std::map<std::string, WebviewHeartbeat, std::less<>> entries;

  // Records a heartbeat at `now` (clearing `reported`); answers true when the window became visible:
  // it is new to the registry or was last reported invisible.
  bool record(std::string_view label, bool visible, WatchInstant now);
};

// The labels of the entries marked visible, whether or not their windows still exist. The caller
// holds the registry's lock.
std::vector<std::string> visible_webview_labels(const HeartbeatRegistry& locked);

// The process's registry, created on first use.
HeartbeatRegistry& heartbeat_registry();

// Wakes the watchdog thread: set once, when the thread has started; later attempts are ignored.
void set_watchdog_waker(std::function<void()> wake);

// A web view's heartbeat: the first of the process marks the start-up step "first_heartbeat"; the
// entry is recorded at this moment; a window that became visible wakes the watchdog, so that its
// faster checking starts at once.
void telemetry_heartbeat(std::string_view window, bool visible);

}  // namespace tolvek::diagnostics
