// Changes of settings.json from several threads at once: commands and shell updates take one lock,
// so none is lost and the revisions count every change exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"
#include "store/settings/settings_shell_updates.hpp"
#include "store_settings/command_fixture.hpp"

namespace tolvek::store {
namespace {

using records::SettingsState;
using test::SettingsCommandTest;
namespace bj = boost::json;

using test::stored;

// Saves sent at once are applied one after the other: every one reads its predecessor's result, the
// revisions are consecutive and every key keeps its last value.
TEST_F(SettingsCommandTest, ConcurrentSavesAreSerialised) {
  ASSERT_TRUE(call("load_settings_state").ok);
  constexpr int kPerThread = 25;
  std::vector<std::uint64_t> revisions[2];
  std::thread writers[2];
  for (int t = 0; t < 2; ++t) {
    writers[t] = std::thread([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const char* key = t == 0 ? "transparency" : "width";
        const double value = t == 0 ? i : 400 + i;
        auto a = call("save_settings_state",
                      bj::object{{"patch", bj::object{{"focusMode", bj::object{{key, value}}}}}});
        if (a.ok) revisions[t].push_back(bj::parse(a.json).at("revision").to_number<std::uint64_t>());
      }
    });
  }
  for (auto& w : writers) w.join();
  std::vector<std::uint64_t> all(revisions[0]);
  all.insert(all.end(), revisions[1].begin(), revisions[1].end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 2u * kPerThread);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
  const SettingsState last = stored(path_);
  EXPECT_EQ(last.focus_mode.transparency, kPerThread - 1);
  EXPECT_EQ(last.focus_mode.width, 400 + kPerThread - 1);
  EXPECT_EQ(take_events().size(), 2u * kPerThread);
}
TEST_F(SettingsCommandTest, ShellUpdatesAndCommandsShareTheRevision) {
  ASSERT_TRUE(call("load_settings_state").ok);
  constexpr int kEach = 20;
  std::thread toggler([&] {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(settings_toggle_stealth_mode(app_));
  });
  std::thread framer([&] {
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(settings_save_workspace_geometry(app_, {700.0 + i, 500, 1, 1}, false, false));
  });
  for (int i = 0; i < kEach; ++i)
    EXPECT_TRUE(call("save_settings_state", bj::object{{"patch", bj::object{{"application", bj::object{{"language", i % 2 ? "en" : "nl"}}}}}}).ok);
  toggler.join();
  framer.join();
  EXPECT_EQ(store_->revision(), 3u * kEach);
  const SettingsState last = stored(path_);
  EXPECT_EQ(last.application.stealth_mode, std::optional<bool>(false));  // an even number of toggles
  EXPECT_EQ(last.prompter.workspace_width, 700.0 + kEach - 1);
  EXPECT_EQ(last.application.language, "en");
}

}  // namespace
}  // namespace tolvek::store
