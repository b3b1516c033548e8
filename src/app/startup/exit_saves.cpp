#include "app/startup/exit_saves.hpp"

#include <glib.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "runtime/main_thread.hpp"

namespace tolvek::app {

namespace {

struct Waiting {
  std::mutex mutex;
  std::vector<std::string> labels;
  bool active = true;
};

}  // namespace

std::vector<std::string> let_pages_save_before_exit(desktop::App& app, std::chrono::milliseconds limit) {
  auto waiting = std::make_shared<Waiting>();
  for (const auto& label : app.window_labels())
    if (app.listens(label, app_exit_requested_event)) waiting->labels.push_back(label);
  if (waiting->labels.empty()) return {};

  // Observers cannot be removed: this one goes quiet once the wait is over.
  app.observe_events([waiting](std::string_view event, const boost::json::value& payload) {
    if (event != app_exit_ready_event || !payload.is_object()) return;
    const auto* label = payload.as_object().if_contains("label");
    if (!label || !label->is_string()) return;
    std::lock_guard lock(waiting->mutex);
    if (waiting->active) std::erase(waiting->labels, std::string_view(label->as_string()));
  });
  std::vector<std::string> asked;
  {
    std::lock_guard lock(waiting->mutex);
    asked = waiting->labels;
  }
  for (const auto& label : asked) app.emit_to(label, app_exit_requested_event, nullptr);

  // The windows are on screen while the pages save: a capture that runs meanwhile must still find
  // a main thread that hides them, also between the iterations below.
  const runtime::MainContextHold hold;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(waiting->mutex);
      // A window that went away meanwhile has nothing left to save.
      std::erase_if(waiting->labels, [&app](const std::string& label) { return !app.window(label); });
      if (waiting->labels.empty() || std::chrono::steady_clock::now() >= deadline) {
        waiting->active = false;
        if (!waiting->labels.empty())
          TOLVEK_LOG_DIAGNOSTIC("Pages did not finish saving before exit: {}", fmt::join(waiting->labels, ", "));
        return waiting->labels;
      }
    }
    // The pages' saves and their answers are served by this context: a reply from a worker, a page's
    // request through the bridge.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tolvek::app
