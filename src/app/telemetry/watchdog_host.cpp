#include "app/telemetry/watchdog_host.hpp"

#include <mutex>

#include "desktop/executors.hpp"

namespace tolvek::app {
namespace {

// The main context accepts sources after its loop has gone, but nothing would run them. Once the
// flag is set the watchdog no longer looks at the application, which is destroyed soon after; the
// mutex makes a lookup that started before that finish first.
std::mutex loop_mutex;
bool event_loop_ended = false;

}  // namespace

diagnostics::WatchdogHost watchdog_host(desktop::App& app) {
  diagnostics::WatchdogHost host;
  host.window_exists = [&app](std::string_view label) {
    std::lock_guard lock(loop_mutex);
    return !event_loop_ended && app.window(label) != nullptr;
  };
  host.post_to_main = [](std::function<void()> probe) {
    std::lock_guard lock(loop_mutex);
    if (event_loop_ended) return false;
    desktop::post_to_main(std::move(probe));
    return true;
  };
  return host;
}

void mark_event_loop_ended() {
  std::lock_guard lock(loop_mutex);
  event_loop_ended = true;
}

}  // namespace tolvek::app
