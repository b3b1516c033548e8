// The backend switch of developer builds: a release build answers null and the fixed refusals and
// touches nothing; a debug build reports the choice and the local backend's hand-off, keeps the
// choice in Tolvek's data folder, restarts on a change, and takes its platform configuration and
// trusted authority from the hand-off while "local" is in use.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/onboarding/debug_onboarding_command.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "desktop/app.hpp"
#include "platform/debug_backend_commands.hpp"
#include "platform/platform.hpp"
#include "platform/platform_fixture.hpp"
#include "support/command_call/command_call.hpp"

namespace tolvek::platform::test {
namespace {

namespace bj = boost::json;

// Reads the bytes unchanged, with no newline translation, so comparisons are exact. A file that
// cannot be opened gives an empty string rather than an error.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The directories made below this root have fixed names, so files from an earlier run may still be
// there when a test starts.
std::string root() {
  const char* r = std::getenv("TOLVEK_TEST_ROOT");
  return r ? r : std::filesystem::temp_directory_path().string();
}

// Each test gets its own app, an emptied state folder and no data folder. Commands go through
// `call`, and a requested restart only raises `restarts_`. The restart hook, the debug-build
// override and the environment variable outlive the fixture object, so the destructor has to undo
// all three.
class DebugBackend : public testing::Test {
 protected:
  static std::vector<desktop::CommandEntry> commands() {
    // Both command groups go into one table, so `call` reaches the backend and the onboarding
    // commands alike by name.
    auto entries = debug_backend_commands();
    for (auto& e : app::debug_onboarding_commands()) entries.push_back(std::move(e));
    return entries;
  }

  DebugBackend() : state_(root() + "/debug-backend-state"), table_(commands()) {
    app_.manage(std::make_shared<app::OnboardingStore>());
    std::error_code ignored;
    // The error-code overload does not throw, and a folder that does not exist yet is no error, so
    // the first run passes here too.
    std::filesystem::remove_all(state_, ignored);
    std::filesystem::create_directories(state_);
    ::setenv(kLocalPlatformDirVariable, state_.c_str(), 1);
    // The hook captures `this`, so it must not stay installed once the fixture is gone.
    set_program_restart_for_testing([this](desktop::App&) { ++restarts_; });
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir);
    data_ = *dir;
    // The data folder is left absent. A test that writes into it with a plain stream must create
    // it first, because a stream does not create directories.
    std::filesystem::remove_all(data_, ignored);
  }
  ~DebugBackend() override {
    // Both pools are joined before the hooks are reset and the members destroyed, so no task still
    // running on them can reach a fixture that is going away.
    app_.workers().join();
    app_.blocking().join();
    set_program_restart_for_testing({});
    // An empty optional drops the override a test has set, so the next test does not inherit it.
    set_debug_commands_available_for_testing(std::nullopt);
    ::unsetenv(kLocalPlatformDirVariable);
  }

  // Leaving out `args` sends an empty object, which is how a missing argument is tested.
  tolvek::test::CommandAnswer call(const std::string& name, bj::object args = {}) {
    return tolvek::test::call_command(table_, app_, name, bj::value(std::move(args)));
  }

  // A hand-off as a running local backend leaves it.
  void write_handoff(const std::string& url = "https://127.0.0.1:45678/") {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before a command looks at them. The authority file is written first because the
    // hand-off names it.
    std::ofstream(state_ + "/ca.pem") << "not read here";
    std::ofstream(state_ + "/handoff.json")
        << local_backend_handoff_text({url, tolvek::test::FakePlatform::kPublishableKey, state_ + "/ca.pem"});
  }

  std::string state_;
  desktop::CommandTable table_;
  // This hosted address stands for the built-in platform: reading it back from the configuration
  // shows that the hand-off was not used.
  desktop::App app_{platform_context("https://hosted.example.test/"), desktop::AppOptions{false, 2}};
  std::filesystem::path data_;
  int restarts_ = 0;
};

TEST_F(DebugBackend, AReleaseBuildAnswersNullAndTheFixedRefusalsAndTouchesNothing) {
  set_debug_commands_available_for_testing(false);
  // With a usable hand-off in place, the null status below cannot be put down to a missing local
  // backend.
  write_handoff();
  auto status = call("debug_backend_status");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.json, "null");
  for (const char* backend : {"local", "production"}) {
    auto switched = call("debug_backend_switch", {{"backend", backend}});
    EXPECT_FALSE(switched.ok);
    EXPECT_EQ(switched.json, "\"Backend switching is only available in debug builds\"");
  }
  // Arguments are decoded before the build is checked: "Local" with a capital gets the
  // invalid-argument message, not the fixed refusal that "local" gets.
  auto capital = call("debug_backend_switch", {{"backend", "Local"}});
  EXPECT_FALSE(capital.ok);
  EXPECT_NE(capital.json.find("invalid args `backend` for command `debug_backend_switch`"), std::string::npos)
      << capital.json;
  auto missing = call("debug_backend_switch");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("`backend`"), std::string::npos) << missing.json;
  std::filesystem::create_directories(data_);
  // This differs from the starting state in `step`, `completed` and `systemAudioRequested`, so a
  // reset that went through would show in the file.
  const std::string completed = R"({"step":2,"completed":true,"deferred":false,"systemAudioRequested":true})";
  std::ofstream(data_ / "onboarding.json") << completed;
  auto reset = call("debug_reset_onboarding");
  EXPECT_FALSE(reset.ok);
  EXPECT_EQ(reset.json, "\"Only available in debug builds\"");
  EXPECT_EQ(file_text(data_ / "onboarding.json"), completed);
  EXPECT_FALSE(std::filesystem::exists(data_ / kBackendChoiceFile));
  EXPECT_EQ(restarts_, 0);

  // Even with "local" chosen, a release build never looks at the local backend.
  ASSERT_TRUE(write_backend_choice(data_, records::Backend::local));
  // The choice is saved before the store is set up, so setup has the chance to pick it up and the
  // hosted address below proves that it did not.
  ASSERT_TRUE(setup_platform_store(app_));
  auto config = read_platform_config(app_);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->supabase_url.buffer(), "https://hosted.example.test/");
}

TEST_F(DebugBackend, ADebugBuildSwitchesToARunningLocalBackendAndRestarts) {
  set_debug_commands_available_for_testing(true);
  ASSERT_TRUE(setup_platform_store(app_));
  auto status = call("debug_backend_status");
  EXPECT_EQ(status.json, R"({"selected":"production","local_available":false,"local_active":false})");
  // Nothing to switch to yet.
  auto refused = call("debug_backend_switch", {{"backend", "local"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("LOCAL_BACKEND_UNAVAILABLE"), std::string::npos) << refused.json;
  // The refusal comes before anything is saved, so a failed switch leaves no choice behind for the
  // next start.
  EXPECT_FALSE(std::filesystem::exists(data_ / kBackendChoiceFile));

  write_handoff();
  // The store is not set up again after the hand-off appears, yet `local_available` turns true:
  // availability is looked up at each call, while `local_active` stays false.
  status = call("debug_backend_status");
  EXPECT_EQ(status.json, R"({"selected":"production","local_available":true,"local_active":false})");
  // Choosing what is in use changes nothing.
  EXPECT_TRUE(call("debug_backend_switch", {{"backend", "production"}}).ok);
  EXPECT_EQ(restarts_, 0);
  auto switched = call("debug_backend_switch", {{"backend", "local"}});
  EXPECT_TRUE(switched.ok) << switched.json;
  EXPECT_EQ(restarts_, 1);
  auto choice = read_backend_choice(data_);
  ASSERT_TRUE(choice);
  EXPECT_EQ(*choice, records::Backend::local);
}

TEST_F(DebugBackend, ADebugBuildStartsTheOnboardingOver) {
  set_debug_commands_available_for_testing(true);
  std::filesystem::create_directories(data_);
  std::ofstream(data_ / "onboarding.json") << R"({"step":2,"completed":true,"deferred":false,"systemAudioRequested":true})";
  auto reset = call("debug_reset_onboarding");
  ASSERT_TRUE(reset.ok) << reset.json;
  const std::string initial = R"({"step":0,"completed":false,"deferred":false,"systemAudioRequested":false})";
  // The answer and the stored file carry the same text, so the key order matters in both
  // comparisons.
  EXPECT_EQ(reset.json, initial);
  EXPECT_EQ(file_text(data_ / "onboarding.json"), initial);
}

TEST_F(DebugBackend, WithLocalChosenTheConfigurationComesFromTheHandoff) {
  set_debug_commands_available_for_testing(true);
  write_handoff("https://127.0.0.1:45678/");
  // The hand-off and the choice must both be in place before the store is set up; with the choice
  // alone, the hosted platform stays in use.
  ASSERT_TRUE(write_backend_choice(data_, records::Backend::local));
  ASSERT_TRUE(setup_platform_store(app_));
  auto config = read_platform_config(app_);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->supabase_url.buffer(), "https://127.0.0.1:45678/");
  EXPECT_EQ(config->publishable_key, tolvek::test::FakePlatform::kPublishableKey);
  EXPECT_EQ(config->region, "local");
  EXPECT_EQ(config->auth_redirect_uri.buffer(), "tolvek://auth/callback");
  EXPECT_EQ(call("debug_backend_status").json, R"({"selected":"local","local_available":true,"local_active":true})");
  // Here "production" differs from the backend in use, so the same request that changed nothing
  // under production now causes one restart.
  EXPECT_TRUE(call("debug_backend_switch", {{"backend", "production"}}).ok);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(DebugBackend, LocalChosenButGoneLeavesTheBuiltInPlatform) {
  set_debug_commands_available_for_testing(true);
  ASSERT_TRUE(write_backend_choice(data_, records::Backend::local));
  // The constructor emptied the state folder and no hand-off is written, so setup must succeed
  // without one and fall back.
  ASSERT_TRUE(setup_platform_store(app_));
  auto config = read_platform_config(app_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->supabase_url.buffer(), "https://hosted.example.test/");
}

TEST(LocalBackendHandoff, OnlyABackendOnTheLoopbackWithItsAuthorityIsTaken) {
  const std::string dir = root() + "/handoff-cases";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/ca.pem") << "x";
  const std::string key = tolvek::test::FakePlatform::kPublishableKey;
  // The first case is the accepted one, and each later case changes one field of it: the scheme,
  // the host, the port left out, the key, an authority file that does not exist, and an authority
  // given as a bare relative name.
  struct Case {
    std::string url, key, ca;
    bool taken;
  } cases[] = {
      {"https://127.0.0.1:4000/", key, dir + "/ca.pem", true},
      {"http://127.0.0.1:4000/", key, dir + "/ca.pem", false},
      {"https://example.test:4000/", key, dir + "/ca.pem", false},
      {"https://127.0.0.1/", key, dir + "/ca.pem", false},
      {"https://127.0.0.1:4000/", "pk_other", dir + "/ca.pem", false},
      {"https://127.0.0.1:4000/", key, dir + "/missing.pem", false},
      {"https://127.0.0.1:4000/", key, "ca.pem", false},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case; truncating it keeps the end of a longer earlier
    // text from staying behind.
    std::ofstream(dir + "/handoff.json", std::ios::trunc) << local_backend_handoff_text({c.url, c.key, c.ca});
    EXPECT_EQ(read_local_backend_handoff(dir + "/handoff.json").has_value(), c.taken) << c.url << " " << c.key << " " << c.ca;
  }
  std::ofstream(dir + "/handoff.json", std::ios::trunc) << "{not json";
  EXPECT_FALSE(read_local_backend_handoff(dir + "/handoff.json"));
  // A choice file that does not read is an error, not a silent production.
  std::ofstream(dir + "/" + std::string(kBackendChoiceFile)) << R"({"backend":"staging"})";
  // The file is well-formed JSON, so it is the unknown name "staging" that makes the read fail.
  EXPECT_FALSE(read_backend_choice(dir));
}

}  // namespace
}  // namespace tolvek::platform::test
