#pragma once
// What the diagnostics watchdog needs of the running application: whether a web-view window still
// exists, and a way to post its probes to the main loop that fails once the loop has ended.

#include "desktop/app.hpp"
#include "diagnostics/watchdog.hpp"

namespace tolvek::app {

diagnostics::WatchdogHost watchdog_host(desktop::App& app);

// Called when the event loop has returned: probes are refused from then on, which ends the watchdog.
void mark_event_loop_ended();

}  // namespace tolvek::app
