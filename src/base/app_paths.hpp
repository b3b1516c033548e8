#pragma once
// The per-user directories of the XDG Base Directory layout and the application's own directories in
// them. Nothing is created here; callers create what they write into.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::base {

// The application's identifier, the name of its directory under each base directory.
inline constexpr std::string_view kAppIdentifier = "app.tolvek.desktop";

// Looks up an environment variable; the default reads the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// $HOME, or the password database's home directory when HOME is unset or empty.
Result<std::filesystem::path> home_dir(const EnvLookup& env = process_env());

// $XDG_DATA_HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME when set to an absolute path (relative values
// are ignored, as the XDG layout says), otherwise ~/.local/share, ~/.config and ~/.cache.
Result<std::filesystem::path> xdg_data_home(const EnvLookup& env = process_env());
Result<std::filesystem::path> xdg_config_home(const EnvLookup& env = process_env());
Result<std::filesystem::path> xdg_cache_home(const EnvLookup& env = process_env());
// $XDG_RUNTIME_DIR when set to an absolute path; there is no fallback, since the directory must be
// private to the user and removed at log-out.
Result<std::filesystem::path> xdg_runtime_dir(const EnvLookup& env = process_env());

// <base>/app.tolvek.desktop for each base directory; the data one is the application-data directory
// where the stores keep their files.
Result<std::filesystem::path> app_data_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> app_config_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> app_cache_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> app_runtime_dir(const EnvLookup& env = process_env());

}  // namespace tolvek::base
