#pragma once
// The least of the settings file that start-up needs until the settings store is merged: the path,
// the start-up load that sets an unreadable file aside, the ordinary read and the write. The store's
// own operations replace these; nothing outside the shell's start may use them.

#include <filesystem>
#include <optional>

#include "app/setup_stages.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "records/settings.hpp"

namespace tolvek::app::detail {

// The defaults of a new installation (current layout version, no shortcuts changed).
records::SettingsState default_settings();

// "settings.json" in the application-data directory.
Result<std::filesystem::path> settings_file_path();

// Absent file: the defaults, written. Unreadable as settings: its bytes are kept in a new
// "settings-invalid-XXXXXX.json" beside it and the defaults are written over it. Any other read
// failure is an error and nothing is written.
Result<LoadedSettings> load_settings_file(base::FileSystem& fs, const std::filesystem::path& path);

// None when there is no file; an error when it cannot be read or parsed.
Result<std::optional<records::SettingsState>> read_settings_file(base::FileSystem& fs,
                                                                 const std::filesystem::path& path);

// Writes the whole file through a temporary file renamed over it.
Status save_settings_file(base::FileSystem& fs, const std::filesystem::path& path,
                          const records::SettingsState& settings);

}  // namespace tolvek::app::detail
