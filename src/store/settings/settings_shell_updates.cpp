/*
 * Applies single changes to the stored settings on behalf of the shell. The four changes share
 * change_settings, which takes the store's lock, reads the file and hands the record to a lambda
 * that edits, saves and advances the revision. The lock is held until that lambda returns, so
 * window calls and events inside it also run under the lock. The plain read at the top takes no
 * lock.
 */
#include "store/settings/settings_shell_updates.hpp"

#include "desktop/window.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::store {
namespace {

using records::SettingsSnapshot;
using records::SettingsState;

// The stored record, or the defaults when there is no file.
Result<SettingsState> read_for_change(SettingsStore& store, const std::filesystem::path& path) {
  // A file that exists but cannot be read or parsed is an error here, not a reason to use the
  // defaults; otherwise the next save would replace it with them.
  auto read = TRY(read_settings_file(store.file_system(), path));
  return read ? std::move(*read) : build_default_settings();
}

// Runs a change of the stored settings under the store's lock: `change` gets the store, the held
// lock, the file's path and the record as it is now (the defaults when there is no file), and
// answers the operation's result.
template <typename Change>
auto change_settings(desktop::App& app, Change change)
    -> std::invoke_result_t<Change&, SettingsStore&, SettingsStore::Lock&, const std::filesystem::path&,
                            SettingsState&> {
  auto store = TRY(settings_store_of(app));
  // Locked before the read: two changes that both read first would each write a whole record, and
  // the later write would drop the earlier change.
  auto lock = store->lock();
  auto path = TRY(settings_file_path(app));
  auto state = TRY(read_for_change(*store, path));
  return change(*store, lock, path, state);
}

}  // namespace

Result<std::optional<SettingsState>> settings_store_read_or_default(const desktop::App& app) {
  auto path = TRY(settings_file_path(app));
  auto store = app.managed<SettingsStore>();
  return read_settings_file(store ? store->file_system() : base::posix_file_system(), path);
}

Result<bool> settings_toggle_stealth_mode(desktop::App& app) {
  return change_settings(app, [&app](SettingsStore& store, SettingsStore::Lock& lock, const std::filesystem::path&,
                                     SettingsState& state) -> Result<bool> {
    // An unset choice counts as off, so the first toggle of a record without one gives true.
    const bool stealth = !state.application.stealth_mode.value_or(false);
    state.application.stealth_mode = stealth;
    TRY(save_settings_state_to_disk(app, state));
    if (auto hooks = settings_window_hooks(app); hooks && hooks->apply_stealth_to_windows) {
      TRY(hooks->apply_stealth_to_windows(app, state.application));
    }
    const SettingsSnapshot snapshot = records::settings_snapshot(state, lock.advance());
    TRY(store.emit(app, kSettingsChangedEvent, settings_snapshot_value(snapshot)));
    return stealth;
  });
}

Result<bool> settings_toggle_workspace_pin(desktop::App& app) {
  return change_settings(app, [&app](SettingsStore& store, SettingsStore::Lock& lock, const std::filesystem::path&,
                                     SettingsState& state) -> Result<bool> {
    const bool pinned = !state.prompter.workspace_pinned;
    // The window is looked up before anything changes, so a missing main window leaves both the
    // file and the revision alone.
    auto main = app.window(kMainWindowLabel);
    if (!main) return fail(std::string(kMainWindowMissing));
    // Taken from the window rather than from the stored flag, so a failed save restores what the
    // window really had even if the two had drifted apart.
    const bool was_on_top = main->is_always_on_top();
    main->set_always_on_top(pinned);
    state.prompter.workspace_pinned = pinned;
    if (auto saved = save_settings_state_to_disk(app, state); !saved) {
      main->set_always_on_top(was_on_top);
      return fail(std::move(saved.error()));
    }
    const SettingsSnapshot snapshot = records::settings_snapshot(state, lock.advance());
    TRY(store.emit(app, kSettingsChangedEvent, settings_snapshot_value(snapshot)));
    return pinned;
  });
}

Status settings_update_from_window(desktop::App& app) {
  return change_settings(app, [&app](SettingsStore&, SettingsStore::Lock& lock, const std::filesystem::path&,
                                     SettingsState& state) -> Status {
    state.prompter.workspace_maximized = true;
    TRY(save_settings_state_to_disk(app, state));
    // The revision moves although no event is sent, so a snapshot taken later carries a higher
    // number than one from before this write.
    lock.advance();
    return {};
  });
}

Status settings_save_workspace_geometry(desktop::App& app, const records::WindowGeometry& frame, bool in_focus_mode,
                                        bool maximized) {
  return change_settings(app, [&](SettingsStore& store, SettingsStore::Lock& lock, const std::filesystem::path& path,
                                  SettingsState& state) -> Status {
    // The two frames are stored separately, and the maximized argument is ignored for Focus Mode.
    // The new frame must pass validation before it is written, so a refused one leaves the stored
    // frame and the revision unchanged.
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
    TRY(validate_settings_state(state));
    TRY(save_settings_file(store.file_system(), path, state));
    lock.advance();
    return {};
  });
}

}  // namespace tolvek::store
