/*
 * Reads the stored settings and changes a few of them: the stealth and pin toggles, the maximized
 * flag and the window geometry. Each change runs through change_settings, which reads the record
 * from disk under the store's lock and hands it to a callback. The callback edits that copy,
 * writes it back and advances the lock's counter only once the write has succeeded. The two
 * toggles then emit the settings-changed event with a snapshot, while the two window updates emit
 * nothing.
 */
#include "store/settings_shell_updates.hpp"

#include "desktop/window.hpp"
#include "store/settings_defaults.hpp"
#include "store/settings_file.hpp"
#include "store/settings_store.hpp"

namespace tolvek::store {
namespace {

using records::SettingsSnapshot;
using records::SettingsState;

// The stored record, or the defaults when there is no file.
Result<SettingsState> read_for_change(SettingsStore& store, const std::filesystem::path& path) {
  // The outer result is the read itself, the inner optional whether a file exists. A failed read
  // stays an error instead of turning into defaults, so a change cannot write defaults over a file
  // that could not be read.
  auto read = read_settings_file(store.file_system(), path);
  if (!read) return fail(std::move(read.error()));
  return *read ? std::move(**read) : build_default_settings();
}

// Runs a change of the stored settings under the store's lock: `change` gets the store, the held
// lock, the file's path and the record as it is now (the defaults when there is no file), and
// answers the operation's result.
template <typename Change>
auto change_settings(desktop::App& app, Change change)
    -> std::invoke_result_t<Change&, SettingsStore&, SettingsStore::Lock&, const std::filesystem::path&,
                            SettingsState&> {
  auto store = settings_store_of(app);
  if (!store) return fail(std::move(store.error()));
  // Taken before the file is read and held until the callback has returned. Otherwise two changes
  // could start from the same record, and the later write would undo the earlier one.
  auto lock = (*store)->lock();
  auto path = settings_file_path(app);
  if (!path) return fail(std::move(path.error()));
  auto state = read_for_change(**store, *path);
  if (!state) return fail(std::move(state.error()));
  // The record is a local copy, so an edit lasts only if the callback writes it.
  return change(**store, lock, *path, *state);
}

}  // namespace

// A missing file comes back as an empty optional; no defaults are filled in here. The read takes
// no lock.
Result<std::optional<SettingsState>> settings_store_read_or_default(const desktop::App& app) {
  auto path = settings_file_path(app);
  if (!path) return fail(std::move(path.error()));
  // Works without an installed store too, by reading through the POSIX file system.
  auto store = app.store<SettingsStore>();
  return read_settings_file(store ? store->file_system() : base::posix_file_system(), *path);
}

Result<bool> settings_toggle_stealth_mode(desktop::App& app) {
  return change_settings(app, [&app](SettingsStore& store, SettingsStore::Lock& lock, const std::filesystem::path&,
                                     SettingsState& state) -> Result<bool> {
    // An unset value counts as off, so the first toggle turns stealth on.
    const bool stealth = !state.application.stealth_mode.value_or(false);
    state.application.stealth_mode = stealth;
    // The write comes before the windows are touched, so a failed write leaves them as they were.
    if (auto saved = save_settings_state_to_disk(app, state); !saved) return fail(std::move(saved.error()));
    if (auto hooks = settings_window_hooks(app); hooks && hooks->apply_stealth_to_windows) {
      if (auto applied = hooks->apply_stealth_to_windows(app, state.application); !applied)
        return fail(std::move(applied.error()));
    }
    const SettingsSnapshot snapshot = records::settings_snapshot(state, lock.advance());
    if (auto sent = store.emit(app, kSettingsChangedEvent, settings_snapshot_value(snapshot)); !sent)
      return fail(std::move(sent.error()));
    return stealth;
  });
}

Result<bool> settings_toggle_workspace_pin(desktop::App& app) {
  return change_settings(app, [&app](SettingsStore& store, SettingsStore::Lock& lock, const std::filesystem::path&,
                                     SettingsState& state) -> Result<bool> {
    const bool pinned = !state.prompter.workspace_pinned;
    auto main = app.window(kMainWindowLabel);
    if (!main) return fail(std::string(kMainWindowMissing));
    // Asked of the window, not taken from the record, because the rollback below must restore what
    // the window really had.
    const bool was_on_top = main->is_always_on_top();
    main->set_always_on_top(pinned);
    state.prompter.workspace_pinned = pinned;
    if (auto saved = save_settings_state_to_disk(app, state); !saved) {
      main->set_always_on_top(was_on_top);
      return fail(std::move(saved.error()));
    }
    const SettingsSnapshot snapshot = records::settings_snapshot(state, lock.advance());
    if (auto sent = store.emit(app, kSettingsChangedEvent, settings_snapshot_value(snapshot)); !sent)
      return fail(std::move(sent.error()));
    return pinned;
  });
}

Status settings_update_from_window(desktop::App& app) {
  return change_settings(app, [&app](SettingsStore&, SettingsStore::Lock& lock, const std::filesystem::path&,
                                     SettingsState& state) -> Status {
    // Only ever sets the flag. In this file, false is written by settings_save_workspace_geometry.
    state.prompter.workspace_maximized = true;
    if (auto saved = save_settings_state_to_disk(app, state); !saved) return saved;
    // No snapshot is built here, but the counter still moves because the stored record has
    // changed.
    lock.advance();
    return {};
  });
}

Status settings_save_workspace_geometry(desktop::App& app, const records::WindowGeometry& frame, bool in_focus_mode,
                                        bool maximized) {
  return change_settings(app, [&](SettingsStore& store, SettingsStore::Lock& lock, const std::filesystem::path& path,
                                  SettingsState& state) -> Status {
    // Focus mode has a frame of its own. In that mode the workspace's frame and maximized flag
    // stay untouched, and `maximized` is ignored.
    if (in_focus_mode) {
      auto& f = state.focus_mode;
      f.position_x = frame.position_x;
      f.position_y = frame.position_y;
      f.width = frame.width;
      f.height = frame.height;
    } else {
      auto& p = state.prompter;
      p.workspace_position_x = frame.position_x;
      p.workspace_position_y = frame.position_y;
      p.workspace_width = frame.width;
      p.workspace_height = frame.height;
      p.workspace_maximized = maximized;
    }
    // Checks the whole record after the merge and before the write, so a refused frame never
    // reaches the file.
    if (auto valid = validate_settings_state(state); !valid) return valid;
    if (auto saved = save_settings_file(store.file_system(), path, state); !saved) return saved;
    lock.advance();
    return {};
  });
}

}  // namespace tolvek::store
