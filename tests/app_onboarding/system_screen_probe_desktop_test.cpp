// The screen permission as the Settings window asks for it at every focus, with the program's own
// probe on the test's display: granted where the screen can be read and OCR is installed, unknown
// where there is no display to read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/json/parse.hpp>

#include <optional>
#include <string>

#include "app/onboarding/onboarding_permissions.hpp"
#include "desktop/dispatch.hpp"
#include "desktop_plugins/call_helpers.hpp"

namespace {

using namespace tolvek;
using desktop::testing::route;

// The screen state that onboarding_permissions answers.
std::string screen_state(desktop::App& app) {
  auto answer = route(app, "onboarding_permissions", std::nullopt);
  EXPECT_TRUE(answer.ok) << answer.json;
  if (!answer.ok) return answer.json;
  return std::string(boost::json::parse(answer.json).at("screen").as_string());
}

TEST(SystemScreenProbe, IsGrantedOnTheDisplayAndUnknownWithoutOne) {
  desktop::App app{desktop::testing::app_context()};
  desktop::CommandTable table{app::onboarding_permission_commands()};
  ASSERT_TRUE(app.add_commands(table.entries()));
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr) << "runs on the test display";
  const std::string own(display);

  EXPECT_EQ(screen_state(app), "granted");
  // A display nobody serves: the screen cannot be read.
  ASSERT_EQ(setenv("DISPLAY", ":4093", 1), 0);
  EXPECT_EQ(screen_state(app), "unknown");
  ASSERT_EQ(setenv("DISPLAY", own.c_str(), 1), 0);
  EXPECT_EQ(screen_state(app), "granted");
}

}  // namespace
