#pragma once
// The settings commands of the command table:
// - load_settings_state (sync): the snapshot, from settings.json (defaults written when missing);
// - save_settings_state (async, argument `patch`: an object of section objects): patch and store;
// - reset_settings_state (async): store the defaults;
// - system_date_time_preferences (sync): {"locale", "hour12"}.
// Save and reset are asynchronous entries: their task decodes the arguments and runs the file work as
// one task on the App's blocking pool, which answers; they emit "settings-changed" (a reset also
// "settings-reset").

#include <vector>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "records/settings.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::store {

std::vector<desktop::CommandEntry> settings_commands();

// The work of the two asynchronous commands, run once on a blocking-pool thread; an exception inside
// becomes the error text of a failed task.
Result<records::SettingsSnapshot> save_settings_state_task(desktop::App& app, SettingsPatch patch);
Result<records::SettingsSnapshot> reset_settings_state_task(desktop::App& app);

}  // namespace tolvek::store
