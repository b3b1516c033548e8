#pragma once
// Whole-file reads and synced writes of the update cache, with the system's error number kept so
// that "not found" can be told from other failures.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::app_updates {

// The file's bytes, or the errno of the failure. Only regular files are read.
Expected<std::string, int> read_file_bytes(const std::filesystem::path& path);

// Creates or truncates the file (mode 0600, also for a file that was there), writes all bytes and
// flushes them to the disk.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory and the missing ones above it (0700), and narrows an existing one to 0700.
Status make_private_directory(const std::filesystem::path& dir);

// Flushes a directory's entries to the disk.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace tolvek::app_updates
