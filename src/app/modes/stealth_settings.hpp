#pragma once
// The settings reads of Stealth and Focus Mode: settings.json read afresh, without a lock and without
// writing anything.

#include <optional>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "records/settings.hpp"

namespace tolvek::app {

// The stored record, none when there is no settings file, or the failure of the path or the read.
Result<std::optional<records::SettingsState>> read_stored_settings(const desktop::App& app);

// The stored record; the defaults when the path, the file or its reading fails.
records::SettingsState stored_settings_or_defaults(const desktop::App& app);

}  // namespace tolvek::app
