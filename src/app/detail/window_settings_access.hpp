#pragma once
// The few settings reads and updates the windows and the menu bar need, kept private until the
// settings store provides them: read settings.json afresh, change one thing under one lock, write it
// whole (temporary file, flush, rename). A file that cannot be read is never overwritten: the update
// fails with the read error.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "records/settings.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app::detail {

Result<std::filesystem::path> settings_file_path(desktop::App& app);
// None when there is no file.
Result<std::optional<records::SettingsState>> read_settings_file(const std::filesystem::path& path);
records::SettingsState build_default_settings();
// The path and the file; none when absent; the failure text of either.
Result<std::optional<records::SettingsState>> settings_store_read_or_default(desktop::App& app);
// The settings, or the defaults on any failure.
records::SettingsState settings_or_defaults(desktop::App& app);

Result<bool> settings_toggle_stealth_mode(desktop::App& app);
Result<bool> settings_toggle_workspace_pin(desktop::App& app);
Status settings_update_from_window(desktop::App& app);
Status settings_save_workspace_geometry(desktop::App& app, const records::WindowGeometry& frame, bool focus_active,
                                        bool maximized);

}  // namespace tolvek::app::detail
