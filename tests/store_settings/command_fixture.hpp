/*
 * Runs settings commands through the dispatcher and records their effects, so a test can compare
 * the answer, the file and the side effects. The constructor installs lambdas that write to the
 * fixture's members, hands the store, hooks and launch manager to the app, and empties the data
 * directory. A test prepares the file or an error text, calls a command, then collects what was
 * recorded. Events are recorded as the store sends them, but main-thread tasks wait in the GLib
 * main context until they are drained.
 */
#pragma once
// A real App with the settings store registered, the real command table and dispatcher, and
// recorders for what the store hands to the windows: events, main-thread tasks, Stealth, Focus Mode
// and launch at login.

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "base/fs.hpp"
#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/plugins/autostart.hpp"
#include "runtime/thread_name.hpp"
#include "store/settings/settings_commands.hpp"
#include "store/settings/settings_file.hpp"
#include "store/settings/settings_store.hpp"
#include "support/command_call/command_call.hpp"

namespace tolvek::store::test {

using Answer = tolvek::test::CommandAnswer;

struct RecordedEvent {
  std::string name;
  std::uint64_t revision = 0;
  boost::json::value payload;
  std::string thread;  // the name of the thread that sent it
};

// The whole file, as it is on disk.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings the file holds (a failed check when it holds none).
inline records::SettingsState stored(const std::filesystem::path& path) {
  // The result has two layers: the outer one carries a read error, the inner one is empty when
  // there is no record. After a failed check a default-constructed state is returned, so the test
  // goes on without dereferencing nothing.
  auto state = read_settings_file(path);
  EXPECT_TRUE(state && *state);
  return state && *state ? **state : records::SettingsState{};
}

using runtime::current_thread_name;

struct RecordedTask {
  std::string kind;  // "saved" or "reset"
  bool theme_changed = false;
  std::uint64_t revision = 0;
};

class SettingsCommandTest : public testing::Test {
 protected:
  explicit SettingsCommandTest(base::FileSystem& fs = base::posix_file_system())
      : app_(config::GeneratedContext{}, desktop::AppOptions{false, 4}),
        store_(std::make_shared<SettingsStore>(fs)),
        hooks_(std::make_shared<SettingsWindowHooks>()),
        table_(settings_commands()) {
    store_->set_emitter([this](desktop::App&, std::string_view event, const boost::json::value& payload) -> Status {
      std::lock_guard lock(mutex_);
      // Checked before recording, so a refused event does not show up in the list.
      if (!emit_error_.empty()) return fail(emit_error_);
      events_.push_back({std::string(event), payload.as_object().at("revision").to_number<std::uint64_t>(), payload,
                         current_thread_name()});
      return {};
    });
    hooks_->apply_stealth_to_windows = [this](desktop::App&, const records::ApplicationSettings& a) -> Status {
      std::lock_guard lock(mutex_);
      // Recorded before the error check, so an attempt that fails is still listed; an unset choice
      // counts as false.
      stealth_applied_.push_back(a.stealth_mode.value_or(false));
      if (!stealth_error_.empty()) return fail(stealth_error_);
      return {};
    };
    hooks_->apply_saved_settings_on_main_thread = [this](desktop::App&, const records::SettingsSnapshot& s, bool t) {
      std::lock_guard lock(mutex_);
      tasks_.push_back({"saved", t, s.revision});
    };
    hooks_->apply_reset_settings_on_main_thread = [this](desktop::App&, const records::SettingsSnapshot& s, bool t) {
      std::lock_guard lock(mutex_);
      tasks_.push_back({"reset", t, s.revision});
    };
    hooks_->clear_focus_mode_active = [this] { focus_mode_active_ = false; };
    // The three callbacks are, in order, the query, turning on and turning off. An error text
    // makes turning off fail, and then the flag keeps its value.
    launch_ = std::make_shared<desktop::LaunchAtLoginManager>(desktop::LaunchAtLoginManager{
        [this]() -> Result<bool> { return launch_at_login_; },
        [this]() -> Status {
          launch_at_login_ = true;
          return {};
        },
        [this]() -> Status {
          if (!launch_error_.empty()) return fail(launch_error_);
          launch_at_login_ = false;
          return {};
        },
    });
    app_.manage(store_);
    app_.manage(hooks_);
    app_.manage(launch_);
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir) << dir.error();
    path_ = *dir / "settings.json";
    std::error_code ignored;
    // Removes the directory itself, so a test starts without settings.json, and one that writes
    // the file must create the directory first. A directory that does not exist is no error here.
    std::filesystem::remove_all(*dir, ignored);
  }

  Answer call(const std::string& name, boost::json::value payload = boost::json::object{}) {
    return tolvek::test::call_command(table_, app_, name, std::move(payload));
  }

  // The snapshot of a successful answer.
  static boost::json::object snapshot_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    if (!answer.ok) return {};
    return boost::json::parse(answer.json).as_object();
  }
  static std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    if (answer.ok) return {};
    return boost::json::value_to<std::string>(boost::json::parse(answer.json));
  }

  // Runs the tasks posted to the main thread (the test thread stands in for it).
  std::vector<RecordedTask> drain_main_tasks() {
    // FALSE means do not wait: the loop ends once no source is ready. The mutex is taken after the
    // loop because the hooks lock it themselves, and one thread cannot lock a std::mutex twice.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
  }
  std::vector<RecordedEvent> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  desktop::App app_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<SettingsWindowHooks> hooks_;
  std::shared_ptr<desktop::LaunchAtLoginManager> launch_;
  desktop::CommandTable table_;
  std::filesystem::path path_;

  // Guards the recorded lists, since the store sends events from a pool thread while the test
  // thread reads them.
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<RecordedTask> tasks_;
  std::vector<bool> stealth_applied_;
  // Empty lets the step succeed; other text becomes the error it returns.
  std::string emit_error_, stealth_error_, launch_error_;
  // Both flags start true so that a reset has something to switch off.
  std::atomic<bool> focus_mode_active_{true};
  std::atomic<bool> launch_at_login_{true};
};

}  // namespace tolvek::store::test
