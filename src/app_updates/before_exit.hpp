#pragma once
// What runs just before the process ends for an installed update: the main window's frame is saved,
// the speech workers are stopped and the queued crash reports are sent, so that nothing of the
// running program's state is lost while it is replaced.

namespace tolvek::desktop {
class App;
}

namespace tolvek::app_updates {

// Never fails: a frame that cannot be saved is logged, and speech is stopped and the reports sent
// all the same.
void save_geometry_before_update(desktop::App& app);

}  // namespace tolvek::app_updates
