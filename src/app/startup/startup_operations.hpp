#pragma once
// The real operations behind the start-up: what each set-up stage, window hook, settings task and
// run event calls in the running program.

#include <memory>

#include "app/startup/run_events.hpp"
#include "app/startup/setup_stages.hpp"
#include "desktop/app.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::app {

SetupOperations setup_operations(desktop::App& app);
RunEventOperations run_event_operations(desktop::App& app);
// What the settings store's saves and resets ask of the windows.
std::shared_ptr<store::SettingsWindowHooks> settings_window_hooks();
// The close and page-load hooks of a window the application created from its configuration.
void attach_window_hooks(desktop::App& app, desktop::Window& window);
void watch_system_theme(desktop::App& app);
// Removes what an earlier crash or kill left in the data folder: the temporary files of writes cut
// short (a document upload's private copy among them), stored documents that no saved context lists,
// and project contexts that no stored session uses (all but the newest two); only for the sole
// running instance, before the stores start writing.
void remove_stale_temporaries(desktop::App& app);

}  // namespace tolvek::app
