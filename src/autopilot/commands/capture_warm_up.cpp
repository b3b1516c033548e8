/*
 * Schedules two independent pieces of early work after a delay: the screen capture warm-up on the
 * blocking pool and, when the platform is configured, a session load on the workers.
 */
#include "autopilot/capture_warm_up.hpp"

#include "autopilot/screen_capture/capture_thread.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "runtime/task.hpp"
#include "runtime/timer.hpp"

namespace tolvek::autopilot {
namespace {

// What the capture command does first: the platform's configuration and a current session.
boost::asio::awaitable<void> warm_platform_session(desktop::App* app) {
  auto config = platform::read_platform_config(*app);
  if (!config) co_return;
  Result<std::string> session = co_await platform::load_platform_session_context(*app, *config);
  (void)session;
}

}  // namespace

void warm_capture_path(desktop::App& app) {
  // The timer keeps a bare pointer, so the app must outlive the delay. Both results are dropped,
  // so a failed warm-up reports nothing here.
  runtime::run_after(app.workers().executor(), kCaptureWarmUpDelay, [app = &app] {
    app->blocking().spawn([] { (void)screen_capture::warm_screen_capture(); });
    if (platform::platform_is_configured(*app))
      app->workers().spawn_task(warm_platform_session(app));
  });
}

}  // namespace tolvek::autopilot
