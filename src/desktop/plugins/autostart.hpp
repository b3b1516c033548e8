#pragma once
// Launch at login: the XDG autostart entry ($XDG_CONFIG_HOME/autostart/<app id>.desktop) and the
// application's read and apply operations on top of it. The state lives only in that file.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"

namespace tolvek::desktop {

// The three operations of the launch-at-login facility; each failure carries its display text.
struct LaunchAtLoginManager {
  std::function<Result<bool>()> is_enabled;
  std::function<Status()> enable;
  std::function<Status()> disable;
};

struct AutostartEntry {
  std::filesystem::path file;        // <autostart dir>/<app id>.desktop
  std::filesystem::path executable;  // the program started at login
  std::string name;                  // shown by the session's start-up settings
};

// The entry of this program: the running executable, under $XDG_CONFIG_HOME/autostart.
Result<AutostartEntry> app_autostart_entry(std::string_view identifier, std::string_view name);

// A program path as one quoted argument of a desktop entry's Exec key.
std::string desktop_exec_argument(const std::string& path);

// The text of the entry file; the executable is quoted for the Exec key.
std::string autostart_file_text(const AutostartEntry& entry);

LaunchAtLoginManager xdg_autostart_manager(AutostartEntry entry);

// The current flag, read fresh.
Result<bool> read_launch_at_login(const LaunchAtLoginManager& manager);
// Changes the flag when it differs and answers the state read back afterwards.
Result<bool> apply_launch_at_login(const LaunchAtLoginManager& manager, bool enabled);

// "get_launch_at_login" and "set_launch_at_login" (argument `enabled`), on the App's managed
// LaunchAtLoginManager.
std::vector<CommandEntry> launch_at_login_commands();

}  // namespace tolvek::desktop
