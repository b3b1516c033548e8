// The Listen demo on the local backend program: the catalog, and preparations answered with the
// shipped recordings in the answer context's language, through Tolvek's own demo commands; requests
// Tolvek would never send are refused.
#include <gtest/gtest.h>

#include "local_platform/listen_demo.hpp"
#include "local_platform_fixture.hpp"
#include "voice/demo/voice_demo_commands.hpp"

namespace tolvek::local_platform::test {
namespace {

// Runs the app's own demo commands against a running backend and checks the scenarios they bring
// back, then sends raw requests past the app to see what the backend itself refuses. A test calls
// start with an answer context, which brings up the backend, the app, the demo store and a
// signed-in owner in that order; demo_call then runs one command on that app. The last test needs
// none of this and reads the recordings folder directly.
class LocalListenDemo : public LocalPlatformTest {
 protected:
  void start(std::string answer_context) {
    start_backend();
    start_app();
    // The context is captured by value because the callback outlives this call. It ignores both
    // its arguments, so whichever project is asked for has the same mode and language.
    app_->manage(voice::new_demo_store([answer_context](const desktop::App&, std::string_view) {
      return Result<std::string>(answer_context);
    }));
    owner_ = sign_in("demo@example.test");
  }
  tolvek::test::CommandAnswer demo_call(const std::string& name, bj::object args) {
    return tolvek::test::call_command(demo_table_, *app_, name, bj::value(std::move(args)));
  }

  desktop::CommandTable demo_table_{voice::voice_demo_commands()};
  std::string owner_;
};

TEST_F(LocalListenDemo, EveryAccountMayStartADemoPreparedWithTheEnglishRecordings) {
  start(R"({"mode":"interview","output_language":"en"})");
  auto catalog = demo_call("voice_demo_catalog", {{"owner", owner_}});
  ASSERT_TRUE(catalog.ok) << catalog.json;
  EXPECT_EQ(bj::parse(catalog.json).at("can_start"), true);

  auto prepared = demo_call("voice_demo_prepare", {{"owner", owner_}, {"projectId", "local"}});
  ASSERT_TRUE(prepared.ok) << prepared.json;  // every recording passed the client's check
  // The list is held by value: the parsed document is a temporary and is gone after this
  // statement.
  const auto scenarios = bj::parse(prepared.json).at("scenarios").as_array();
  ASSERT_EQ(scenarios.size(), 3u);
  EXPECT_EQ(scenarios[0].at("id"), "en-introduction");
  EXPECT_EQ(scenarios[0].at("question"),
            "Could you briefly introduce yourself and tell me about your most recent role?");
  EXPECT_EQ(scenarios[2].at("id"), "en-feedback");
}

TEST_F(LocalListenDemo, ARussianAnswerContextGetsTheRussianRecordings) {
  start(R"({"mode":"interview","output_language":"ru"})");
  auto prepared = demo_call("voice_demo_prepare", {{"owner", owner_}, {"projectId", "local"}});
  ASSERT_TRUE(prepared.ok) << prepared.json;
  const auto scenarios = bj::parse(prepared.json).at("scenarios").as_array();
  ASSERT_EQ(scenarios.size(), 3u);
  for (const auto& s : scenarios) EXPECT_TRUE(s.at("id").as_string().starts_with("ru-")) << s;
}

TEST_F(LocalListenDemo, RequestsWithoutATokenOrWithABodyTolvekWouldNotSendAreRefused) {
  start_backend();
  auto anonymous = exchange(*backend_, "POST", "functions/v1/platform/v1/listen-demo/prepare",
                            R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","context":"{}"})",
                            {{"Content-Type", "application/json"}});
  EXPECT_GE(anonymous.status, 400);
  const std::string token = access_token_for(*backend_, "raw@example.test");
  // Each body breaks one thing: the form of the id, the missing context, the top-level type, and
  // the JSON itself. The token is a good one, so the 400 is about the body.
  for (const char* body : {R"({"id":"not-a-uuid","context":"{}"})", R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})",
                           "[]", "not json"}) {
    auto refused = exchange(*backend_, "POST", "functions/v1/platform/v1/listen-demo/prepare", body,
                            platform_headers(token));
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(bj::parse(refused.body).at_pointer("/error/code"), "INVALID_BODY") << body;
  }
}

// The language matters as well as the folder: the folder that gives three scenarios for "en" gives
// an error for "de". A missing folder is reported by the file that was looked for in it.
TEST(LocalListenDemoRecordings, AFolderWithoutTheRecordingsOrTheirTextsIsRefused) {
  EXPECT_EQ(read_demo_scenarios(demo_recordings_folder(), "en").value().size(), 3u);
  const auto missing = read_demo_scenarios(demo_recordings_folder() / "absent", "en");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("provenance.json"), std::string::npos) << missing.error();
  EXPECT_FALSE(read_demo_scenarios(demo_recordings_folder(), "de"));
}

}  // namespace
}  // namespace tolvek::local_platform::test
