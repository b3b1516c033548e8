#pragma once
// The managed settings store. It keeps no copy of the settings: settings.json is the only copy. Its
// lock serialises every change of the file (the three commands and the shell's updates) and holds
// the revision counter, which numbers the changes since start-up (0 at every launch) so that windows
// can order the snapshots they receive.
//
// An operation that ends abnormally while it holds the lock marks the lock failed. Since every
// operation reads settings.json afresh, the next operation recovers: it logs a diagnostic, clears the
// mark and goes on, instead of refusing every later save until a restart.
//
// Window work belongs to the application shell, which store/ cannot depend on. The shell installs a
// SettingsWindowHooks as a managed object at start-up; the settings operations call it:
// - apply_stealth_to_windows, synchronously, by the Stealth toggle (under the lock);
// - apply_saved_settings_on_main_thread after a save that changed the theme or the Stealth choice, and
//   apply_reset_settings_on_main_thread after every reset; both are posted to the main thread
//   (desktop::post_to_main) without waiting, and report their own failures to the diagnostic log;
// - clear_focus_mode_active by a reset.
// Without hooks (no shell, no windows) those steps are skipped.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "desktop/app.hpp"
#include "records/settings.hpp"
#include "runtime/guarded.hpp"

namespace tolvek::store {

inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";
inline constexpr std::string_view kSettingsResetEvent = "settings-reset";

struct SettingsWindowHooks {
  std::function<Status(desktop::App&, const records::ApplicationSettings&)> apply_stealth_to_windows;
  std::function<void(desktop::App&, const records::SettingsSnapshot&, bool theme_changed)>
      apply_saved_settings_on_main_thread;
  std::function<void(desktop::App&, const records::SettingsSnapshot&, bool theme_changed)>
      apply_reset_settings_on_main_thread;
  std::function<void()> clear_focus_mode_active;
};

class SettingsStore {
 public:
  // Sends an event to every window; the default is App::emit.
  using Emitter = std::function<Status(desktop::App&, std::string_view event, const boost::json::value& payload)>;

  explicit SettingsStore(base::FileSystem& fs = base::posix_file_system());

  base::FileSystem& file_system() const { return *fs_; }
  void set_emitter(Emitter emitter) { emit_ = std::move(emitter); }
  Status emit(desktop::App& app, std::string_view event, const boost::json::value& payload) const;

  // The held lock: gives access to the revision. Destroyed during an exception's unwinding, or after
  // mark_failed(), it leaves the lock failed for the next holder to recover.
  class Lock {
   public:
    Lock(Lock&&) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock();
    std::uint64_t revision() const { return held_->revision; }
    // Adds one and answers the new revision.
    std::uint64_t advance() { return ++held_->revision; }
    void mark_failed() { failed_ = true; }

   private:
    friend class SettingsStore;
    struct State {
      std::uint64_t revision = 0;
      bool failed = false;  // left by a holder that ended abnormally
    };
    explicit Lock(runtime::Exclusive<State>::Held held);
    runtime::Exclusive<State>::Held held_;
    int exceptions_;
    bool failed_ = false;
  };

  // Waits for the lock. A lock left failed by an abnormal end is recovered (with a diagnostic).
  Lock lock();
  // The revision, under the lock.
  std::uint64_t revision();
  // True while the lock is marked failed and no holder has recovered it yet.
  bool failed() const;

 private:
  base::FileSystem* fs_;
  Emitter emit_;
  mutable runtime::Exclusive<Lock::State> state_;
};

// The registered store, or the error text of a missing one.
Result<std::shared_ptr<SettingsStore>> settings_store_of(const desktop::App& app);
std::shared_ptr<SettingsWindowHooks> settings_window_hooks(const desktop::App& app);

// The snapshot as an event payload.
boost::json::value settings_snapshot_value(const records::SettingsSnapshot& snapshot);
// The command result body of a snapshot.
Result<std::string> settings_snapshot_response(const records::SettingsSnapshot& snapshot);

// The settings patch: section name to key to new value.
using SettingsPatch = std::map<std::string, std::map<std::string, boost::json::value>>;

// Applies the patch to the record's JSON form key by key ("Unknown settings section", "Unknown
// setting") and reads the result back (the JSON reader's message on a value of the wrong type).
Result<records::SettingsState> apply_settings_patch(const records::SettingsState& base, const SettingsPatch& patch);

// Layouts before the third: the workspace width did not include the open sidebars.
void migrate_workspace_layout(records::PrompterSettings& prompter);

// Under the lock, from settings.json; the defaults are written when the file is missing. No event.
Result<records::SettingsSnapshot> settings_store_load_state(desktop::App& app, SettingsStore& store);
// Reads, patches, validates and writes settings.json, advances the revision, hands the window work
// over when the theme or the Stealth choice changed, and emits "settings-changed".
Result<records::SettingsSnapshot> settings_store_save_patch(desktop::App& app, const SettingsPatch& patch);
// Turns launch at login off, writes the defaults, advances the revision, clears Focus Mode, emits
// "settings-reset", hands the window work over and emits "settings-changed".
Result<records::SettingsSnapshot> settings_store_reset(desktop::App& app);

}  // namespace tolvek::store
