#pragma once
// The shell's single-setting changes (menu bar toggles, the pin command, the window frame savers) and
// its plain read. Each change takes the settings store's lock, reads settings.json afresh, changes
// one thing, validates and writes the whole record and advances the revision; the two toggles then
// announce the change with "settings-changed".

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "records/settings.hpp"
#include "records/window_geometry.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

inline constexpr std::string_view kMainWindowLabel = "main";

// No lock, no write: none when there is no settings.json, else the repaired record.
Result<std::optional<records::SettingsState>> settings_store_read_or_default(const desktop::App& app);

// Flips application.stealthMode, writes, brings the windows in line (SettingsWindowHooks), advances
// the revision and emits "settings-changed". Answers the new value.
Result<bool> settings_toggle_stealth_mode(desktop::App& app);

// Flips prompter.workspacePinned and the main window's always-on-top state together. When the write
// fails the window gets its previous state back, so that window and file keep agreeing.
Result<bool> settings_toggle_workspace_pin(desktop::App& app);

// Records that the workspace is maximized, keeping the stored frame. No event.
Status settings_update_from_window(desktop::App& app);

// Stores a frame of the Focus Mode window or of the workspace (then with the maximized flag). No event.
Status settings_save_workspace_geometry(desktop::App& app, const records::WindowGeometry& frame, bool in_focus_mode,
                                        bool maximized);

}  // namespace tolvek::store
