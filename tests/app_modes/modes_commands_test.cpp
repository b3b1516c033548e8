// The commands through the real dispatcher: argument decoding and its order, injected stores, and
// the answers' JSON forms. Commands that act on the calling window are exercised on a display in
// stealth_window_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>

#include "app/modes/focus_mode.hpp"
#include "app/modes/modes_commands.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "base/app_paths.hpp"
#include "desktop/dispatch.hpp"
#include "desktop_plugins/call_helpers.hpp"

namespace {

using namespace tolvek;
using desktop::testing::route;
using ::testing::HasSubstr;

// Sends command names and JSON arguments through the dispatcher and compares the answer's ok flag
// and JSON text. The fixture registers the command table on an app and clears the data directory,
// so each test starts with no stored onboarding record. A caller's label goes along with a
// command, or nothing where no window is needed. The onboarding commands also need a store managed
// by the app, which the test adds itself. The Focus Mode flag is process-wide and not reset by the
// fixture, so the test that changes it has to put it back.
class ModesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_TRUE(app.add_commands(table.entries()));
    auto data = base::app_data_dir();
    ASSERT_TRUE(data);
    std::filesystem::remove_all(*data);
    file = *data / "onboarding.json";
  }

  desktop::App app{desktop::testing::app_context()};
  // The name before :: is looked up among namespaces and types only, so the member called app does
  // not hide the namespace here.
  desktop::CommandTable table{app::modes_commands()};
  std::filesystem::path file;
};

TEST_F(ModesCommands, TheTableHoldsTheEightCommandsWithTheirRunKinds) {
  std::map<std::string, desktop::RunKind> kinds;
  // emplace() keeps the first entry of a repeated name. Comparing whole maps catches a missing
  // name, an extra one or a changed run kind, whatever the order of the table.
  for (const auto& entry : app::modes_commands()) kinds.emplace(entry.name, entry.run);
  const std::map<std::string, desktop::RunKind> expected{
      {"app_status", desktop::RunKind::sync},
      {"set_workspace_focus_mode", desktop::RunKind::sync},
      {"set_workspace_focus_theme", desktop::RunKind::sync},
      {"set_workspace_focus_appearance", desktop::RunKind::sync},
      {"get_workspace_focus_mode", desktop::RunKind::sync},
      {"fade_workspace_window", desktop::RunKind::sync},
      {"onboarding_progress", desktop::RunKind::sync},
      {"onboarding_navigate", desktop::RunKind::async},
  };
  EXPECT_EQ(kinds, expected);
}

TEST_F(ModesCommands, StatusAndFocusFlagNeedNoWindow) {
  // The stray array shows that the command ignores its arguments, and std::nullopt that it needs
  // no caller.
  auto status = route(app, "app_status", std::nullopt, boost::json::array{1, 2});
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.json,
            R"({"platform":"linux","contentProtected":false,"focusable":true,"windowsBackdrop":false,)"
            R"("captureShowsBlankWindow":false})");
  app::focus_mode_active().store(false);
  EXPECT_EQ(route(app, "get_workspace_focus_mode", std::nullopt).json, "false");
  app::focus_mode_active().store(true);
  EXPECT_EQ(route(app, "get_workspace_focus_mode", std::nullopt).json, "true");
  app::focus_mode_active().store(false);
}

TEST_F(ModesCommands, WindowCommandsRefuseACallerThatIsNoWindow) {
  for (const char* name : {"set_workspace_focus_mode", "set_workspace_focus_theme", "set_workspace_focus_appearance",
                           "fade_workspace_window"}) {
    // No arguments are passed either, yet the answer complains about the window.
    auto answer = route(app, name, "main");  // no window of that label is open
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_THAT(answer.json, HasSubstr("is not a window's web view")) << name;
  }
}

TEST_F(ModesCommands, OnboardingCommandsUseTheManagedStore) {
  // The app manages no store yet, so the command answers with an error naming the type it looked
  // for.
  auto missing = route(app, "onboarding_progress", std::nullopt);
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.json, HasSubstr("no store of type `OnboardingStore`"));

  app.manage(std::make_shared<app::OnboardingStore>());
  auto fresh = route(app, "onboarding_progress", std::nullopt);
  EXPECT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.json, R"({"step":0,"completed":false,"deferred":false,"systemAudioRequested":false})");

  struct Case {
    boost::json::value args;
    bool ok;
    std::string answer;
  };
  // 256 is one more than an 8-bit step can hold and -1 is below zero, so both fail while decoding.
  // Step 1 decodes but the store refuses it, and that error comes back as a JSON string, hence the
  // quotes. An unknown key such as other is ignored.
  const Case cases[] = {
      {boost::json::parse(R"({"deferred":true})"), false, "missing required key step"},
      {boost::json::parse(R"({"step":"2","deferred":true})"), false, "invalid args `step`"},
      {boost::json::parse(R"({"step":256,"deferred":true})"), false, "invalid value: integer `256`"},
      {boost::json::parse(R"({"step":-1,"deferred":true})"), false, "invalid value: integer `-1`"},
      // The step is decoded before the flag.
      {boost::json::parse(R"({"step":"x"})"), false, "invalid args `step`"},
      {boost::json::parse(R"({"step":2})"), false, "invalid args `deferred`"},
      {boost::json::parse(R"({"step":2,"deferred":null})"), false, "invalid args `deferred`"},
      {boost::json::parse(R"({"step":1,"deferred":true})"), false, "\"Invalid onboarding step\""},
      {boost::json::parse(R"({"step":2,"deferred":true,"other":1})"), true,
       R"({"step":2,"completed":false,"deferred":true,"systemAudioRequested":false})"},
  };
  for (const auto& c : cases) {
    auto answer = route(app, "onboarding_navigate", std::nullopt, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args;
    // Accepted answers are compared whole, refused ones by the part that identifies the cause.
    if (c.ok) EXPECT_EQ(answer.json, c.answer) << c.args;
    else EXPECT_THAT(answer.json, HasSubstr(c.answer)) << c.args;
  }
  // Only the last row saved anything. The other command reads that record back through the same
  // managed store.
  EXPECT_EQ(route(app, "onboarding_progress", std::nullopt).json,
            R"({"step":2,"completed":false,"deferred":true,"systemAudioRequested":false})");
}

}  // namespace
