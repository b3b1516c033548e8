/*
 * Keeps the launch-at-login flag as a desktop entry file, so the flag is on when the file is
 * present and does not switch itself off. The entry built from the running executable is bound
 * into a manager of three closures that check, write and remove that file. The two commands look
 * the manager up through the App at call time, so it must be under the App's management before
 * they can succeed. Both answer with a state read from disk, since nothing here caches the flag.
 */
#include "desktop/plugins/autostart.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "base/app_paths.hpp"
#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "desktop/command_contract.hpp"
#include "desktop/plugins/text_file.hpp"

namespace tolvek::desktop {

// An Exec argument in double quotes: `"`, `` ` ``, `$` and `\` get a backslash, and the whole value
// is then escaped as a desktop-entry string (backslashes doubled); `%` is a field code and doubled.
std::string desktop_exec_argument(const std::string& path) {
  // Two passes, because the two escaping layers nest: `/opt/a$b` first becomes `"/opt/a\$b"` and
  // then `"/opt/a\\$b"`. A backslash in the path therefore ends up as four, while `%` is doubled
  // once.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace {

// A file can exist and still be switched off by either key, so its presence alone does not mean
// enabled. Whole lines are compared, in whatever group they stand.
bool entry_disabled(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  return false;
}

Result<bool> entry_present(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A missing file may also set the error code, but it means "off" and not a failure, so it is let
  // through to the next check.
  if (ec && status.type() != std::filesystem::file_type::not_found)
    return fail(fmt::format("Could not read {}: {}", file.string(), ec.message()));
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (status.type() != std::filesystem::file_type::regular)
    return fail(fmt::format("Could not read {}: not a regular file", file.string()));
  auto text = base::read_text_file(base::posix_file_system(), file);
  if (!text) return fail(fmt::format("Could not read {}: {}", file.string(), std::strerror(text.error().code)));
  return !entry_disabled(*text);
}

// The directory comes first, because a fresh profile may have no autostart directory yet. An
// existing entry is replaced as a whole, which also drops a line that had disabled it.
Status write_entry(const AutostartEntry& entry) {
  auto& fs = base::posix_file_system();
  const auto dir = entry.file.parent_path();
  if (auto made = base::create_directories_durably(fs, dir, kDesktopDirectoryMode); !made) {
    return fail(fmt::format("Could not create {}: {}", dir.string(), made.error()));
  }
  if (auto written = base::write_file_atomically(fs, entry.file, autostart_file_text(entry), kDesktopFileWrite);
      !written) {
    return fail(fmt::format("Could not write {}: {}", entry.file.string(), written.error()));
  }
  return {};
}

Status remove_entry(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // An entry that is already gone counts as removed, so disabling twice succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(fmt::format("Could not remove {}: {}", file.string(), ec.message()));
  return {};
}

struct LaunchAtLoginArgs {
  bool enabled = false;
};
constexpr auto json_record(std::type_identity<LaunchAtLoginArgs>) {
  return json::record<LaunchAtLoginArgs>("LaunchAtLoginArgs", json::required("enabled", &LaunchAtLoginArgs::enabled));
}

// Null when the call carries no App; both commands turn a null manager into an error reply.
std::shared_ptr<LaunchAtLoginManager> manager_of(const CommandCall& call) {
  return call.app ? call.app->managed<LaunchAtLoginManager>() : nullptr;
}

}  // namespace

Result<AutostartEntry> app_autostart_entry(std::string_view identifier, std::string_view name) {
  auto config = TRY(base::xdg_config_home());
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("Could not find the program's executable: {}", ec.message()));
  return AutostartEntry{config / "autostart" / fmt::format("{}.desktop", identifier), executable, std::string(name)};
}

std::string autostart_file_text(const AutostartEntry& entry) {
  std::string name;
  // A line break in the name would start a new line of the file: "A\nHidden=true" would make
  // entry_disabled report the entry as off. Each break becomes a space.
  for (char c : entry.name) name += (c == '\n' || c == '\r') ? ' ' : c;
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\nNoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      name, desktop_exec_argument(entry.executable.string()));
}

LaunchAtLoginManager xdg_autostart_manager(AutostartEntry entry) {
  // The closures share one entry that lives as long as any copy of them, so the manager can be
  // copied and outlive this call.
  auto shared = std::make_shared<AutostartEntry>(std::move(entry));
  return LaunchAtLoginManager{
      [shared] { return entry_present(shared->file); },
      [shared] { return write_entry(*shared); },
      [shared] { return remove_entry(shared->file); },
  };
}

Result<bool> read_launch_at_login(const LaunchAtLoginManager& manager) { return manager.is_enabled(); }

// An entry disabled by its own keys reads as false, so enabling rewrites it, while disabling
// leaves that file in place. A failed check, write or removal returns before the final read.
Result<bool> apply_launch_at_login(const LaunchAtLoginManager& manager, bool enabled) {
  auto current = TRY(manager.is_enabled());
  if (current != enabled) {
    TRY(enabled ? manager.enable() : manager.disable());
  }
  return manager.is_enabled();
}

std::vector<CommandEntry> launch_at_login_commands() {
  return {
      declare<NoArgs, bool>("get_launch_at_login", RunKind::sync,
                            [](CommandCall& call, NoArgs) {
                              auto manager = manager_of(call);
                              if (!manager) return call.reply.fail("launch at login is not set up");
                              auto flag = read_launch_at_login(*manager);
                              if (!flag) return call.reply.fail(flag.error());
                              call.reply.succeed(*flag);
                            }),
      declare<LaunchAtLoginArgs, bool>("set_launch_at_login", RunKind::sync,
                                       [](CommandCall& call, LaunchAtLoginArgs args) {
                                         auto manager = manager_of(call);
                                         if (!manager) return call.reply.fail("launch at login is not set up");
                                         auto flag = apply_launch_at_login(*manager, args.enabled);
                                         if (!flag) return call.reply.fail(flag.error());
                                         call.reply.succeed(*flag);
                                       }),
  };
}

}  // namespace tolvek::desktop
