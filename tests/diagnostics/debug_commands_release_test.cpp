// The developer-build commands as a build without the debug features answers them: registered, but
// null and the fixed refusals after argument decoding, with no file changed and no event sent.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/command_table.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"
#include "platform/local_backend.hpp"
#include "support/command_call/command_call.hpp"

namespace tolvek::app {
namespace {

namespace json = boost::json;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReleaseDebugCommands : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_debug_commands_available_for_testing(false);
    app_.manage(std::make_shared<OnboardingStore>());
    app_.observe_events([this](std::string_view event, const json::value&) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(event);
    });
    auto dir = app_.app_data_dir();
    ASSERT_TRUE(dir);
    data_ = *dir;
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    app_.workers().join();
    app_.blocking().join();
    platform::set_debug_commands_available_for_testing(std::nullopt);
  }
  tolvek::test::CommandAnswer call(const std::string& name, json::object args = {},
                                   std::optional<std::string> window = std::string("main")) {
    return tolvek::test::call_command(table_, app_, name, json::value(std::move(args)), {}, std::move(window));
  }

  // The program's whole table: the commands are registered in every build.
  desktop::CommandTable table_{program_command_entries()};
  desktop::App app_{config::build_generated_context(config::embedded_assets()), desktop::AppOptions{false, 2}};
  std::filesystem::path data_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(ReleaseDebugCommands, AnswerTheirFixedTextsAndTouchNothing) {
  for (const std::optional<std::string>& window : {std::optional<std::string>("main"), std::optional<std::string>("settings"),
                                                   std::optional<std::string>()}) {
    auto status = call("debug_backend_status", {}, window);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.json, "null");
  }
  struct Case {
    json::object args;
    std::string answer_start;
  } cases[] = {
      {{{"backend", "local"}}, "\"Backend switching is only available in debug builds\""},
      {{{"backend", "production"}}, "\"Backend switching is only available in debug builds\""},
      {{{"backend", "staging"}}, "\"invalid args `backend` for command `debug_backend_switch`"},
      {{{"backend", 1}}, "\"invalid args `backend` for command `debug_backend_switch`"},
      {{}, "\"invalid args `backend` for command `debug_backend_switch`"},
  };
  for (const Case& c : cases) {
    auto answer = call("debug_backend_switch", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json.rfind(c.answer_start, 0), 0u) << answer.json;
  }

  const std::string onboarding = R"({"step":2,"completed":true,"deferred":false,"systemAudioRequested":true})";
  const std::string settings = R"({"application":{"theme":"dark"}})";
  std::ofstream(data_ / "onboarding.json") << onboarding;
  std::ofstream(data_ / "settings.json") << settings;
  auto reset = call("debug_reset_onboarding");
  EXPECT_FALSE(reset.ok);
  EXPECT_EQ(reset.json, "\"Only available in debug builds\"");
  EXPECT_EQ(file_text(data_ / "onboarding.json"), onboarding);
  EXPECT_EQ(file_text(data_ / "settings.json"), settings);
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace tolvek::app
