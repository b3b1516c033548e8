#include "diagnostics/heartbeat.hpp"

#include <atomic>

#include "diagnostics/startup.hpp"

namespace tolvek::diagnostics {
namespace {

std::atomic<bool> first_heartbeat_pending{true};

// Set at most once and never freed, so callers need no lock.
std::atomic<const std::function<void()>*> watchdog_waker{nullptr};

}  // namespace

bool HeartbeatRegistry::record(std::string_view label, bool visible, WatchInstant now) {
  auto found = entries.find(label);
  const bool newly_visible = visible && (found == entries.end() || !found->second.visible);
  WebviewHeartbeat beat{now, visible, false};
  if (found == entries.end()) {
    entries.emplace(std::string(label), beat);
  } else {
    found->second = beat;
  }
  return newly_visible;
}

std::vector<std::string> visible_webview_labels(const HeartbeatRegistry& locked) {
  std::vector<std::string> labels;
  for (const auto& [label, beat] : locked.entries)
    if (beat.visible) labels.push_back(label);
  return labels;
}

HeartbeatRegistry& heartbeat_registry() {
  // Never destroyed: the detached watchdog thread may still read it while the process exits.
  static HeartbeatRegistry* registry = new HeartbeatRegistry();
  return *registry;
}

void set_watchdog_waker(std::function<void()> wake) {
  auto* candidate = new std::function<void()>(std::move(wake));
  const std::function<void()>* expected = nullptr;
  if (!watchdog_waker.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) delete candidate;
}

void telemetry_heartbeat(std::string_view window, bool visible) {
  if (first_heartbeat_pending.exchange(false, std::memory_order_acq_rel)) record_startup_step("first_heartbeat");
  HeartbeatRegistry& registry = heartbeat_registry();
  std::lock_guard lock(registry.mutex);
  if (registry.record(window, visible, base::BootClock::now())) {
    // Waking under the registry's lock: the watchdog's next choice of wait then sees this entry.
    if (const auto* wake = watchdog_waker.load(std::memory_order_acquire)) (*wake)();
  }
}

}  // namespace tolvek::diagnostics
