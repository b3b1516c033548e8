#pragma once
// The small framework services the pages call: the user's locale, path text operations and base
// directories, and clear answers for granted operations that mean nothing on Linux or would reach
// outside the program's own files.

#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/plugins/crash_report_bridge.hpp"

namespace tolvek::desktop {

class App;

// The user's locale as a BCP-47 tag ("de-AT") from LC_ALL, LC_MESSAGES or LANG; none for C/POSIX.
std::optional<std::string> user_locale(const std::function<std::optional<std::string>(const char*)>& env);

// "plugin:os|locale".
void add_os_commands(App& app);

// "plugin:path|basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
// "resolve_directory".
void add_path_commands(App& app);

// The base directories the pages name by number in "plugin:path|resolve_directory".
enum class BaseDirectory {
  audio = 1, cache, config, data, local_data, document, download, picture, public_share, video, resource, temp,
  app_config, app_data, app_local_data, app_cache, app_log, desktop, executable, font, home, runtime, template_dir,
};
// The directory on this system for the program `identifier`; an error when the system has none
// (no runtime directory, no XDG user directory of that kind).
Result<std::string> base_directory(BaseDirectory directory, std::string_view identifier);

// The text answered by a granted operation that has no meaning here.
std::string not_supported(std::string_view key);
// Registers that answer for the menu, tray, window and webview operations without a Linux meaning,
// and for `tray|set_temp_dir_path`, which would let a page choose where the core writes files (the
// tray keeps its icons in memory, so it has no use for a directory).
void add_unsupported_commands(App& app);

}  // namespace tolvek::desktop
