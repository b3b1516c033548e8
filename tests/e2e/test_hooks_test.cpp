// The start-up hooks of test builds: the files named by TOLVEK_TEST_PROVIDER_HOSTS and
// TOLVEK_TEST_PLATFORM point the providers' hosts and the platform section at local fakes, leave
// what they do not name alone, and a file that cannot be used stops the start with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/startup/test_hooks.hpp"
#include "config/app_config.hpp"
#include "platform/config.hpp"
#include "providers/provider_hosts.hpp"

namespace tolvek::app {
namespace {

namespace fs = std::filesystem;

// The hooks read environment variables and change provider hosts that outlive a single test, so
// TearDown undoes both, even after an ASSERT has left the test body early.
class TestHooks : public testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("TOLVEK_TEST_PROVIDER_HOSTS");
    ::unsetenv("TOLVEK_TEST_PLATFORM");
    providers::reset_provider_hosts_for_testing();
    std::error_code ignored;
    // The overload taking an error code does not throw, and a directory that was never created, as
    // in a test that writes no file, is no error.
    fs::remove_all(dir_, ignored);
  }
  // Creates the directory on first use and replaces a file of the same name, so a loop can reuse
  // one name with new contents.
  std::string file(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a hook.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir_ = fs::temp_directory_path() / ("tolvek-test-hooks-" + std::to_string(::getpid()));
};

TEST_F(TestHooks, WithoutTheVariablesNothingChanges) {
  config::GeneratedContext context;
  // A recognisable value is placed in the section beforehand, so that an unwanted overwrite would
  // show.
  context.config.plugins.emplace_back("tolvek-platform", boost::json::object{{"supabaseUrl", "https://example.test"}});
  ASSERT_TRUE(apply_test_hooks(context));
  EXPECT_EQ(providers::provider_hosts().groq, "https://api.groq.com");
  EXPECT_EQ(context.config.plugins[0].second.at("supabaseUrl"), "https://example.test");
}

TEST_F(TestHooks, TheFilesPointTheProvidersAndThePlatformAtTheFakes) {
  ::setenv("TOLVEK_TEST_PROVIDER_HOSTS",
           file("hosts.json", R"({"groq":"http://127.0.0.1:4100","gemini":"http://127.0.0.1:4101","extraCaFile":"/ca.pem"})").c_str(), 1);
  ::setenv("TOLVEK_TEST_PLATFORM",
           file("platform.json", R"({"supabaseUrl":"https://127.0.0.1:4200/","publishableKey":"sb_publishable_fake_platform_key_0123456"})").c_str(), 1);
  config::GeneratedContext context = config::build_generated_context({});
  ASSERT_TRUE(apply_test_hooks(context));
  const providers::ProviderHosts hosts = providers::provider_hosts();
  EXPECT_EQ(hosts.groq, "http://127.0.0.1:4100");
  EXPECT_EQ(hosts.gemini, "http://127.0.0.1:4101");
  EXPECT_EQ(hosts.openai, "https://api.openai.com") << "a host the file leaves out keeps its value";
  EXPECT_EQ(hosts.extra_ca_file, "/ca.pem");
  // Read back through the platform's own config reader, so the section must be usable and not
  // merely present.
  auto platform = platform::platform_config_from_app_config(context.config);
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_EQ(platform->supabase_url.buffer(), "https://127.0.0.1:4200/");
  EXPECT_EQ(platform->publishable_key, "sb_publishable_fake_platform_key_0123456");
}

TEST_F(TestHooks, AFileThatCannotBeUsedStopsTheStartWithItsReason) {
  const struct {
    const char* variable;
    std::string contents;  // empty: no file at all
    const char* reason;
  } cases[] = {
      {"TOLVEK_TEST_PROVIDER_HOSTS", "", "cannot read"},
      {"TOLVEK_TEST_PROVIDER_HOSTS", "[1, 2]", "does not hold a JSON object"},
      {"TOLVEK_TEST_PROVIDER_HOSTS", R"({"groq": 7})", "\"groq\" is not a string"},
      {"TOLVEK_TEST_PLATFORM", "{not json", "does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    // The empty case names a path that is never written; the others overwrite bad.json in turn.
    const std::string path = c.contents.empty() ? (dir_ / "missing.json").string() : file("bad.json", c.contents);
    ::setenv(c.variable, path.c_str(), 1);
    config::GeneratedContext context;
    auto applied = apply_test_hooks(context);
    ASSERT_FALSE(applied) << c.contents;
    // Only part of the message is compared, so the error may say more around the reason.
    EXPECT_NE(applied.error().find(c.reason), std::string::npos) << applied.error();
    ::unsetenv(c.variable);
  }
  // The hosts are not reset between cases, so this one check after the loop covers all the refused
  // files, including {"groq": 7}, which names this very host.
  EXPECT_EQ(providers::provider_hosts().groq, "https://api.groq.com") << "a refused file changes nothing";
}

}  // namespace
}  // namespace tolvek::app
