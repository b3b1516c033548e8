// The platform entries on the real Secret Service of the test's own session.
#include <gtest/gtest.h>

#include "os/credentials/credential_store.hpp"
#include "platform/credentials.hpp"
#include "support/process.hpp"

namespace tolvek {
namespace {

using test::run_process;

// The entries' space is the identifier, ".auth." and the backend's host in lower case, without
// port or path. The removal has to arrive at this same text from the URL in the configuration.
const std::string kSpace = "app.tolvek.desktop.auth.proj.example.test";
const char* kAllEntries[] = {"login-attempt", "local-history-owner", "refresh-token", "signed-out-superseded",
                             "account-deletion"};

// ASSERT_EQ ends only this helper when it fails, so the calling test would carry on without the
// entry. The value goes in as the second argument because secret-tool reads the secret from
// standard input.
void seed(const std::string& space, const std::string& name) {
  ASSERT_EQ(run_process({"secret-tool", "store", "--label=seed", "service", space, "account", name}, "v-" + name).exit_code, 0);
}

// Relies on the exit code alone, so a lookup that fails for another reason also counts as not
// stored.
bool stored(const std::string& space, const std::string& name) {
  return run_process({"secret-tool", "lookup", "service", space, "account", name}).exit_code == 0;
}

// The key "pk" and the absent deep-link section would not pass platform_config_from_app_config.
// The removal must still work with them: it needs less of the configuration than requests do.
config::AppConfig configured(const std::string& supabase_url) {
  config::AppConfig config;
  config.identifier = "app.tolvek.desktop";
  boost::json::object platform{{"supabaseUrl", supabase_url},
                               {"publishableKey", "pk"},
                               {"authRedirectUri", "tolvek://auth/callback"},
                               {"region", "us-east-1"}};
  config.plugins.emplace_back("tolvek-platform", std::move(platform));
  return config;
}

TEST(PlatformCredentials, MaintenanceRemovalTakesTheSessionEntriesButNotThePendingDeletion) {
  for (const char* name : kAllEntries) seed(kSpace, name);
  seed("app.tolvek.desktop.auth.other.example.test", "refresh-token");

  // Capitals, the default port and the root path must all drop out, so that this URL names the
  // entries seeded under kSpace.
  ASSERT_TRUE(platform::remove_stored_platform_credentials(configured("https://Proj.Example.test:443/")));
  for (const char* name : kAllEntries) {
    EXPECT_EQ(stored(kSpace, name), std::string(name) == "account-deletion") << name;
  }
  EXPECT_TRUE(stored("app.tolvek.desktop.auth.other.example.test", "refresh-token"));
  // Nothing left to remove is still success.
  EXPECT_TRUE(platform::remove_stored_platform_credentials(configured("https://proj.example.test")));
}

TEST(PlatformCredentials, AnUnusableSectionIsNotConfiguredAndTouchesNothing) {
  seed(kSpace, "refresh-token");
  config::AppConfig missing;
  missing.identifier = "app.tolvek.desktop";
  // No section at all, an empty URL, and a URL that has no host to build a space from.
  for (const auto& config : {missing, configured(""), configured("mailto:x@example.test")}) {
    auto removed = platform::remove_stored_platform_credentials(config);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "PLATFORM_NOT_CONFIGURED");
  }
  EXPECT_TRUE(stored(kSpace, "refresh-token"));
}

TEST(PlatformCredentials, ClearRemovesTheSameFourEntries) {
  for (const char* name : kAllEntries) seed(kSpace, name);
  ASSERT_TRUE(platform::clear_platform_credentials(kSpace));
  for (const char* name : kAllEntries) EXPECT_EQ(stored(kSpace, name), std::string(name) == "account-deletion") << name;
}

}  // namespace
}  // namespace tolvek
