// The menu's Stealth and Pin toggles with this shell's Stealth operation behind the settings store:
// a settings.json that cannot be read is never replaced by defaults, the toggle fails with the read
// error, and nothing is announced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/modes/stealth.hpp"
#include "base/app_paths.hpp"
#include "desktop_plugins/call_helpers.hpp"
#include "store/settings/settings_shell_updates.hpp"
#include "store/settings/settings_store.hpp"

namespace {

using namespace tolvek;
using ::testing::HasSubstr;

// Flips the Stealth and Pin settings through the settings store and checks the answer, the file on
// disk and the announced events. The fixture starts from an empty data directory, then manages the
// store and the window hooks, with the hook that applies Stealth bound to the shell's own
// function. The tests open no window, so they cover the path from file to answer. A toggle reads
// the file first and a failed read ends it there, while the plain query for Stealth falls back to
// off.
class StealthToggle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = base::app_data_dir();
    ASSERT_TRUE(data);
    std::filesystem::remove_all(*data);
    std::filesystem::create_directories(*data);
    dir = *data;
    file = dir / "settings.json";
    app.manage(std::make_shared<store::SettingsStore>());
    auto hooks = std::make_shared<store::SettingsWindowHooks>();
    hooks->apply_stealth_to_windows = app::apply_stealth_to_windows;
    app.manage(hooks);
    app.observe_events([this](std::string_view event, const boost::json::value&) {
      std::lock_guard lock(mutex);
      events.emplace_back(event);
    });
  }

  std::string contents() const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Lists the whole directory, so a leftover temporary file or a copy moved aside would show up.
  // The directory has to exist, which SetUp sees to.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
    return out;
  }

  desktop::App app{desktop::testing::app_context()};
  std::filesystem::path dir, file;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(StealthToggle, AnUnreadableSettingsFileFailsBothTogglesAndStaysAsItWas) {
  // Text that is no JSON, a wrong top-level type, a field of the wrong type, and text after the
  // end of a valid object.
  const std::string unreadable[] = {
      "{ not json",
      "[]",
      R"({"application":{"stealthMode":"yes"},"prompter":{},"shortcuts":{}})",
      R"({"application":{},"prompter":{},"shortcuts":{}} trailing)",
  };
  for (const auto& text : unreadable) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    auto stealth = store::settings_toggle_stealth_mode(app);
    ASSERT_FALSE(stealth) << text;
    EXPECT_FALSE(stealth.error().empty());
    auto pin = store::settings_toggle_workspace_pin(app);
    ASSERT_FALSE(pin) << text;
    EXPECT_EQ(pin.error(), stealth.error()) << text;  // the read error, before any window is looked for
    EXPECT_EQ(contents(), text);
    EXPECT_EQ(files(), std::vector<std::string>{"settings.json"}) << text;
  }
  std::filesystem::remove(file);
  // With a directory in the file's place the read itself fails, so the error is the system's and
  // not the parser's.
  std::filesystem::create_directory(file);
  auto stealth = store::settings_toggle_stealth_mode(app);
  ASSERT_FALSE(stealth);
  EXPECT_THAT(stealth.error(), HasSubstr("os error"));
  EXPECT_TRUE(std::filesystem::is_directory(file));
  std::lock_guard lock(mutex);
  // The list is not cleared in between, so this covers both toggles of each row and the directory
  // case.
  EXPECT_TRUE(events.empty());
}

TEST_F(StealthToggle, AReadableFileTogglesAndIsAnnounced) {
  std::ofstream(file) << R"({"application":{"stealthMode":false},"prompter":{},"shortcuts":{}})";
  auto on = store::settings_toggle_stealth_mode(app);
  ASSERT_TRUE(on) << on.error();
  // The answer is the new value, false turned into true. The next check reads it back from the
  // stored settings.
  EXPECT_TRUE(*on);
  EXPECT_TRUE(app::stealth_requested_by_settings(app));
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, std::vector<std::string>{"settings-changed"});
}

TEST_F(StealthToggle, TheStoredSettingDecidesWithDefaultsForAnyProblem) {
  struct Case {
    const char* text;
    bool stealth;
  };
  // Only a stored true gives true. A missing key, broken text and a missing file, written as
  // nullptr, count as off.
  const Case cases[] = {
      {R"({"application":{"stealthMode":true},"prompter":{},"shortcuts":{}})", true},
      {R"({"application":{"stealthMode":false},"prompter":{},"shortcuts":{}})", false},
      {R"({"application":{},"prompter":{},"shortcuts":{}})", false},
      {"{ not json", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // Needed for the last row, which writes nothing and would otherwise read the file of the row
    // before.
    std::filesystem::remove_all(file);
    if (c.text) std::ofstream(file) << c.text;
    EXPECT_EQ(app::stealth_requested_by_settings(app), c.stealth) << (c.text ? c.text : "no file");
  }
}

}  // namespace
