#pragma once
// settings.json in the application-data directory: the ordinary read (repaired, not validated), the
// start-up load that sets an invalid file aside and starts from the defaults, and the one writer.
// None of these takes a lock; changes go through the settings store's lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "desktop/app.hpp"
#include "records/settings.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

inline constexpr std::string_view kSettingsFileName = "settings.json";

struct LoadedSettings {
  records::SettingsState settings;
  // Set when an invalid settings.json was copied aside: the copy's full path.
  std::optional<std::filesystem::path> preserved_copy;
  // With a preserved copy: the reader's or the validator's message that refused the file.
  std::string rejection_reason;
  // The stored workspace layout was older than the current one and has been brought forward here;
  // the file itself is not rewritten by the load.
  bool layout_migrated = false;
};

Result<std::filesystem::path> settings_file_path(const desktop::App& app);

// None when no file exists (only "no such file" counts: any other failure to look at or read the
// file is an error, so that nothing is ever written over a file that could not be read).
Result<std::optional<records::SettingsState>> read_settings_file(base::FileSystem& fs,
                                                                 const std::filesystem::path& path);
Result<std::optional<records::SettingsState>> read_settings_file(const std::filesystem::path& path);

// Once, at start-up. The file is read, its legacy shortcuts repaired and its workspace layout brought
// to the current version, and only then validated: a legal old layout (version 0 or 1) is migrated,
// not refused. A file that does not parse or fails validation is copied byte for byte into a new
// settings-invalid-XXXXXX.json beside it and replaced by the defaults.
Result<LoadedSettings> load_settings_file(base::FileSystem& fs, const std::filesystem::path& path);
Result<LoadedSettings> load_settings_file(const std::filesystem::path& path);

// Validates, creates the directory when missing and replaces the file atomically.
Status save_settings_file(base::FileSystem& fs, const std::filesystem::path& path,
                          const records::SettingsState& state);

// Resolves the path, validates and writes, through the registered store's file system.
Status save_settings_state_to_disk(desktop::App& app, const records::SettingsState& state);

}  // namespace tolvek::store
