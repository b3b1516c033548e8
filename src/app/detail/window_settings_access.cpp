/*
 * Changes single fields of the stored settings, such as stealth mode, the pin and window geometry.
 * Each change goes through update, which takes a process-wide lock, reads the file again, applies
 * a callback to the state and writes the whole state back through a temporary file. Plain reads do
 * not take the lock; they find the old file or the new one, because the rename swaps them in one
 * step. The toggles emit "settings-changed" once the write has succeeded, while the maximized and
 * geometry updates emit nothing.
 */
#include "app/detail/window_settings_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "app/window_presentation.hpp"
#include "base/random.hpp"
#include "json/writer.hpp"

namespace tolvek::app::detail {
namespace {

// A function-local static is created on first use, and C++ makes that creation thread-safe.
std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

std::string errno_text(int code) { return std::strerror(code); }

Status write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
  if (!path.has_parent_path()) return fail("Storage path has no parent directory");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto suffix = base::random_u64();
  if (!suffix) return fail(suffix.error());
  // Keeps the low 24 bits, which always fit six hex digits: 0x1234567 becomes ".tmp234567" and
  // 0xab becomes ".tmp0000ab". It lies in the target's own directory because a rename cannot cross
  // file systems.
  const auto temporary = path.parent_path() / fmt::format(".tmp{:06x}", *suffix & 0xffffff);
  // With O_EXCL a name already in use is an error returned to the caller, not a file overwritten.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t done = 0;
  // A write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at offset
  // 4 with 6 left. A call interrupted by a signal before writing anything is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because the clean-up calls below may change errno.
      const int code = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(errno_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(errno_text(code));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail(errno_text(code));
  }
  return {};
}

Status save(const std::filesystem::path& path, const records::SettingsState& state) {
  return write_whole_file(path, records::settings_sections_to_json(state));
}

// Reads afresh under the lock, changes, writes.
template <typename Change>
auto update(desktop::App& app, Change change) -> decltype(change(std::declval<records::SettingsState&>())) {
  auto path = settings_file_path(app);
  if (!path) return fail(path.error());
  // Held from the read to the write, so two changes cannot both start from the same state and lose
  // one of them. The mutex is not recursive, so a change callback must not call update again.
  std::lock_guard lock(settings_lock());
  auto stored = read_settings_file(*path);
  // Text that does not parse stops the change here; only an absent file falls back to defaults, so
  // an unreadable one is not overwritten.
  if (!stored) return fail(stored.error());
  records::SettingsState state = stored->value_or(build_default_settings());
  auto outcome = change(state);
  // A callback that fails leaves the file as it was.
  if (!outcome) return outcome;
  if (Status written = save(*path, state); !written) return fail(written.error());
  return outcome;
}

}  // namespace

Result<std::filesystem::path> settings_file_path(desktop::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  return *dir / "settings.json";
}

Result<std::optional<records::SettingsState>> read_settings_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<records::SettingsState>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("Could not read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  auto state = records::settings_state_parse(text.str());
  if (!state) return fail(state.error());
  return std::optional<records::SettingsState>(std::move(*state));
}

records::SettingsState build_default_settings() { return records::SettingsState{}; }

Result<std::optional<records::SettingsState>> settings_store_read_or_default(desktop::App& app) {
  auto path = settings_file_path(app);
  if (!path) return fail(path.error());
  return read_settings_file(*path);
}

records::SettingsState settings_or_defaults(desktop::App& app) {
  // Read errors and an absent file both end in defaults here; a caller that must tell them apart
  // needs settings_store_read_or_default.
  auto stored = settings_store_read_or_default(app);
  if (stored && *stored) return **stored;
  return build_default_settings();
}

Result<bool> settings_toggle_stealth_mode(desktop::App& app) {
  auto flipped = update(app, [](records::SettingsState& state) -> Result<bool> {
    // An unset value counts as off, so the first toggle turns the mode on.
    const bool on = !state.application.stealth_mode.value_or(false);
    state.application.stealth_mode = on;
    return on;
  });
  // Emitted after update has returned and released the lock, so whoever handles the event may
  // change settings in turn.
  if (flipped) app.emit("settings-changed", nullptr);
  return flipped;
}

Result<bool> settings_toggle_workspace_pin(desktop::App& app) {
  auto flipped = update(app, [&app](records::SettingsState& state) -> Result<bool> {
    auto main = app.window("main");
    // Looked up before any change, so without a main window the toggle fails and nothing is
    // written.
    if (!main) return fail(std::string(main_window_missing));
    const bool pinned = !state.prompter.workspace_pinned;
    main->set_always_on_top(pinned);
    state.prompter.workspace_pinned = pinned;
    return pinned;
  });
  if (flipped) app.emit("settings-changed", nullptr);
  return flipped;
}

Status settings_update_from_window(desktop::App& app) {
  return update(app, [](records::SettingsState& state) -> Status {
    state.prompter.workspace_maximized = true;
    return {};
  });
}

Status settings_save_workspace_geometry(desktop::App& app, const records::WindowGeometry& frame, bool focus_active,
                                        bool maximized) {
  return update(app, [&](records::SettingsState& state) -> Status {
    // Focus mode has its own stored frame; that branch leaves the workspace frame alone and
    // ignores the maximized argument.
    if (focus_active) {
      state.focus_mode.position_x = frame.position_x;
      state.focus_mode.position_y = frame.position_y;
      state.focus_mode.width = frame.width;
      state.focus_mode.height = frame.height;
    } else {
      state.prompter.workspace_position_x = frame.position_x;
      state.prompter.workspace_position_y = frame.position_y;
      state.prompter.workspace_width = frame.width;
      state.prompter.workspace_height = frame.height;
      state.prompter.workspace_maximized = maximized;
    }
    return {};
  });
}

}  // namespace tolvek::app::detail
