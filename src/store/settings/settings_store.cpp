/*
 * Loads, patches and resets the settings under one lock, and numbers each saved change. A save or
 * reset reads the file, builds a full record, writes it and only then advances the revision, so a
 * failed write uses up no number. The resulting snapshot goes to the event emitter, to the caller
 * and, when needed, to a window task on the main thread. The lock object also records abnormal
 * ends, which the next holder clears.
 */
#include "store/settings/settings_store.hpp"

#include <exception>

#include <fmt/format.h>

#include "desktop/executors.hpp"
#include "desktop/plugins/autostart.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/log.hpp"
#include "json/codec.hpp"
#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"

namespace tolvek::store {
namespace {

using records::SettingsSnapshot;
using records::SettingsState;

constexpr std::string_view kUnknownSection = "Unknown settings section";
constexpr std::string_view kUnknownSetting = "Unknown setting";

// Needs both tests: a stored record may hold version 0 by itself, and only a patch that names the
// key is refused. The value is taken from the parsed record, so its JSON number form does not
// matter.
bool patch_sets_layout_version_zero(const SettingsPatch& patch, const SettingsState& patched) {
  auto section = patch.find("prompter");
  return section != patch.end() && section->second.contains("workspaceLayoutVersion") &&
         patched.prompter.workspace_layout_version == 0;
}

bool stealth_on(const records::ApplicationSettings& application) { return application.stealth_mode.value_or(false); }

// Hands a window task of the shell to the main thread without waiting for it.
void post_window_task(desktop::App& app,
                      const std::function<void(desktop::App&, const SettingsSnapshot&, bool)>& task,
                      const SettingsSnapshot& snapshot, bool theme_changed) {
  if (!task) return;
  // The task runs after this function has returned, so the hook and the snapshot are captured by
  // value. The app is captured by address and must outlive the posted task.
  desktop::post_to_main([task, app = &app, snapshot, theme_changed] { task(*app, snapshot, theme_changed); });
}

}  // namespace

SettingsStore::SettingsStore(base::FileSystem& fs) : fs_(&fs) {}

Status SettingsStore::emit(desktop::App& app, std::string_view event, const boost::json::value& payload) const {
  if (emit_) return emit_(app, event, payload);
  app.emit(event, payload);
  return {};
}

// Remembers how many exceptions were in flight when the lock was taken. Comparing with this count,
// rather than with zero, lets a lock taken during another exception's unwinding still end
// normally.
SettingsStore::Lock::Lock(runtime::Exclusive<State>::Held held)
    : held_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}

// Keeps the original exception count and failure mark, so moving the lock does not change how its
// end is judged.
SettingsStore::Lock::Lock(Lock&& other) noexcept
    : held_(std::move(other.held_)), exceptions_(other.exceptions_), failed_(other.failed_) {}

SettingsStore::Lock::~Lock() {
  // A Lock that no longer holds the state has nothing to mark. An ordinary error return raises no
  // exception, so it does not mark the lock failed.
  if (!held_) return;
  if (failed_ || std::uncaught_exceptions() > exceptions_) held_->failed = true;
}

SettingsStore::Lock SettingsStore::lock() {
  auto held = state_.lock();
  if (held->failed) {
    held->failed = false;
    TOLVEK_LOG_DIAGNOSTIC(
        "A settings operation ended abnormally while it held the settings lock; settings.json is read afresh");
  }
  return Lock(std::move(held));
}

// Goes through lock(), so asking for the revision also clears a failure mark.
std::uint64_t SettingsStore::revision() { return lock().revision(); }

// Locks the state directly instead of calling lock(), which would clear the very mark being asked
// about.
bool SettingsStore::failed() const { return state_.lock()->failed; }

Result<std::shared_ptr<SettingsStore>> settings_store_of(const desktop::App& app) {
  auto store = app.managed<SettingsStore>();
  if (!store) return fail(std::string("the settings store is not registered"));
  return store;
}

std::shared_ptr<SettingsWindowHooks> settings_window_hooks(const desktop::App& app) {
  return app.managed<SettingsWindowHooks>();
}

boost::json::value settings_snapshot_value(const SettingsSnapshot& snapshot) { return json::to_value(snapshot); }

Result<std::string> settings_snapshot_response(const SettingsSnapshot& snapshot) {
  return records::settings_state_to_json(snapshot);
}

// Works on a JSON copy of the base, so an error at any key leaves the caller's record untouched.
// Only sections and keys already present in that JSON form can be set, and a new value replaces
// the old one whole, without merging nested objects.
Result<SettingsState> apply_settings_patch(const SettingsState& base, const SettingsPatch& patch) {
  boost::json::value value = records::settings_state_to_value(base);
  boost::json::object& root = value.as_object();
  for (const auto& [section_name, keys] : patch) {
    auto* section = root.if_contains(section_name);
    if (section == nullptr || !section->is_object()) return fail(std::string(kUnknownSection));
    boost::json::object& members = section->as_object();
    for (const auto& [key, new_value] : keys) {
      auto* member = members.if_contains(key);
      if (member == nullptr) return fail(std::string(kUnknownSetting));
      *member = new_value;
    }
  }
  return records::settings_state_from_value(value);
}

// Adds the open panels to the width exactly once, which the version guards. With version 1, width
// 720, an open sidebar of 256 and a closed context panel, the width becomes 976 and the version 3;
// a second call returns at once. Version 2 only has its number raised. Preset frames are not
// replaced here, unlike in the start-up migration.
void migrate_workspace_layout(records::PrompterSettings& p) {
  if (p.workspace_layout_version > 2) return;
  if (p.workspace_layout_version < 2) {
    if (p.workspace_sidebar_open) p.workspace_width += p.workspace_sidebar_width;
    if (p.workspace_context_sidebar_open) p.workspace_width += p.workspace_context_width;
  }
  p.workspace_layout_version = 3;
}

Result<SettingsSnapshot> settings_store_load_state(desktop::App& app, SettingsStore& store) {
  auto lock = store.lock();
  auto path = TRY(settings_file_path(app));
  auto read = TRY(read_settings_file(store.file_system(), path));
  SettingsState state;
  if (!read) {
    state = build_default_settings();
    TRY(save_settings_state_to_disk(app, state));
  } else {
    // A record that fails validation is reported as an error and stays on disk; replacing it with
    // the defaults belongs to the start-up load.
    TRY(validate_settings_state(*read));
    state = std::move(*read);
  }
  return records::settings_snapshot(state, lock.revision());
}

Result<SettingsSnapshot> settings_store_save_patch(desktop::App& app, const SettingsPatch& patch) {
  auto store = TRY(settings_store_of(app));
  auto path = TRY(settings_file_path(app));
  base::FileSystem& fs = store->file_system();

  auto lock = store->lock();
  auto read = TRY(read_settings_file(fs, path));
  const SettingsState base = read ? std::move(*read) : build_default_settings();
  // The old theme and Stealth choice are the baseline for deciding below whether the windows need
  // work.
  const std::string previous_theme = base.application.theme;
  const bool previous_stealth = stealth_on(base.application);

  auto patched = TRY(apply_settings_patch(base, patch));
  // Version 0 is a legacy value that only stored files may hold; a page that sends it asks for a
  // layout that is not valid, and the migration below must not make it so.
  if (patch_sets_layout_version_zero(patch, patched)) return fail(std::string(kInvalidSettings));
  migrate_workspace_layout(patched.prompter);
  // Validation comes after the migration, so the limits are applied to the width that will really
  // be stored.
  TRY(validate_settings_state(patched));
  TRY(save_settings_file(fs, path, patched));

  const SettingsSnapshot snapshot = records::settings_snapshot(patched, lock.advance());
  if (patched.application.native_crash_upload != base.application.native_crash_upload)
    diagnostics::set_native_crash_upload(patched.application.native_crash_upload);
  const bool theme_changed = patched.application.theme != previous_theme;
  // Stealth is compared with unset read as off, so a change from unset to false posts no window
  // task.
  if (theme_changed || stealth_on(patched.application) != previous_stealth) {
    if (auto hooks = settings_window_hooks(app))
      post_window_task(app, hooks->apply_saved_settings_on_main_thread, snapshot, theme_changed);
  }
  // The file is already written and the revision advanced, so an emit error means the change was
  // not announced, not that it was not saved.
  TRY(store->emit(app, kSettingsChangedEvent, settings_snapshot_value(snapshot)));
  return snapshot;
}

Result<SettingsSnapshot> settings_store_reset(desktop::App& app) {
  auto store = TRY(settings_store_of(app));
  auto path = TRY(settings_file_path(app));
  base::FileSystem& fs = store->file_system();

  auto lock = store->lock();
  auto read = TRY(read_settings_file(fs, path));
  const std::string previous_theme = read ? read->application.theme : records::default_system_value();

  auto manager = app.managed<desktop::LaunchAtLoginManager>();
  if (!manager) return fail(std::string("launch at login is not set up"));
  // Done before the write: if launch at login cannot be turned off, the reset stops with the
  // stored settings unchanged.
  TRY(desktop::apply_launch_at_login(*manager, false));

  const SettingsState defaults = build_default_settings();
  TRY(save_settings_file(fs, path, defaults));
  const SettingsSnapshot snapshot = records::settings_snapshot(defaults, lock.advance());
  diagnostics::set_native_crash_upload(defaults.application.native_crash_upload);

  auto hooks = settings_window_hooks(app);
  // Focus Mode is cleared before either event goes out, so listeners that react to the reset find
  // it already off.
  if (hooks && hooks->clear_focus_mode_active) hooks->clear_focus_mode_active();
  const boost::json::value payload = settings_snapshot_value(snapshot);
  TRY(store->emit(app, kSettingsResetEvent, payload));
  if (hooks)
    post_window_task(app, hooks->apply_reset_settings_on_main_thread, snapshot,
                     previous_theme != defaults.application.theme);
  // Both events carry the same payload and revision, so the pair counts as one change.
  TRY(store->emit(app, kSettingsChangedEvent, payload));
  return snapshot;
}

}  // namespace tolvek::store
