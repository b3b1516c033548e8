#pragma once
// What the updater needs of the program, given once at start-up: the pending update's store, the
// manifest on the platform in use (its public storage, trusted as the platform client trusts it),
// and, before the process ends for an update, the main window's frame saved.

namespace tolvek::desktop {
class App;
}

namespace tolvek::app {

void install_update_services(desktop::App& app);

}  // namespace tolvek::app
