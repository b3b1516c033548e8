#pragma once
// The settings commands of the command table:
// - load_settings_state (sync): the snapshot, from settings.json (defaults written when missing);
// - save_settings_state (async, argument `patch`: an object of section objects): patch and store;
// - reset_settings_state (async): store the defaults;
// - system_date_time_preferences (sync): {"locale", "hour12"}.
// Save and reset run their work as one job on the blocking side of the worker pool and emit
// "settings-changed" (a reset also "settings-reset").

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::store {

std::vector<desktop::CommandEntry> settings_commands();

}  // namespace tolvek::store
