/*
 * Works out per-user directories in layers: an environment variable if usable, otherwise a default
 * below the home directory, and then the application's identifier appended for the app_ variants.
 * Variables are read through the EnvLookup passed in, and an error from a lower layer is handed up
 * unchanged.
 */
#include "base/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace tolvek::base {
namespace {

namespace fs = std::filesystem;

// An empty or relative value counts as unset: "data" gives none, "/srv/data" is used.
std::optional<fs::path> absolute_from_env(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

Result<fs::path> base_dir(const EnvLookup& env, const char* name, const char* fallback) {
  if (auto dir = absolute_from_env(env, name)) return *dir;
  // The home directory is looked up only when the variable gave nothing, so a usable XDG variable
  // works even where no home can be found. With HOME at /home/u the data default becomes
  // /home/u/.local/share.
  auto home = home_dir(env);
  if (!home) return home;
  return *home / fallback;
}

Result<fs::path> under_app(Result<fs::path> base) {
  if (!base) return base;
  return *base / kAppIdentifier;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(value);
  };
}

Result<fs::path> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit, and a fixed size is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns 0 with a null result when the user has no entry, so the return code alone
  // is not enough.
  if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') {
    return fail("Could not determine the home directory: HOME is not set and the user has no entry");
  }
  // pw_dir points into the local buffer, so the path must be built before returning.
  return fs::path(found->pw_dir);
}

Result<fs::path> xdg_data_home(const EnvLookup& env) { return base_dir(env, "XDG_DATA_HOME", ".local/share"); }

Result<fs::path> xdg_config_home(const EnvLookup& env) { return base_dir(env, "XDG_CONFIG_HOME", ".config"); }

Result<fs::path> xdg_cache_home(const EnvLookup& env) { return base_dir(env, "XDG_CACHE_HOME", ".cache"); }

Result<fs::path> xdg_runtime_dir(const EnvLookup& env) {
  if (auto dir = absolute_from_env(env, "XDG_RUNTIME_DIR")) return *dir;
  return fail("XDG_RUNTIME_DIR is not set to an absolute path");
}

Result<fs::path> app_data_dir(const EnvLookup& env) { return under_app(xdg_data_home(env)); }

Result<fs::path> app_config_dir(const EnvLookup& env) { return under_app(xdg_config_home(env)); }

Result<fs::path> app_cache_dir(const EnvLookup& env) { return under_app(xdg_cache_home(env)); }

Result<fs::path> app_runtime_dir(const EnvLookup& env) { return under_app(xdg_runtime_dir(env)); }

}  // namespace tolvek::base
