// The real Secret Service (gnome-keyring on the test's own session bus).
#include <gtest/gtest.h>

#include "os/credentials/credential_store.hpp"
#include "support/process.hpp"

namespace tolvek::os {
namespace {

using test::run_process;

TEST(SecretService, EntriesLiveInTheKeyringUnderServiceAndAccount) {
  reset_credential_store_for_testing();
  const std::string space = "app.tolvek.desktop.auth.example.test";
  ASSERT_TRUE(credential_store_save(space, "refresh-token", "r1-\xE2\x9C\x93"));
  auto seen = run_process({"secret-tool", "lookup", "service", space, "account", "refresh-token"});
  EXPECT_EQ(seen.exit_code, 0) << seen.err;
  EXPECT_EQ(seen.out, "r1-\xE2\x9C\x93");

  // Saving again replaces the value instead of adding a second item.
  ASSERT_TRUE(credential_store_save(space, "refresh-token", "r2"));
  EXPECT_EQ(credential_store_read(space, "refresh-token")->value_or(""), "r2");
  auto items = run_process({"secret-tool", "search", "--all", "service", space, "account", "refresh-token"});
  EXPECT_EQ(std::count(items.out.begin(), items.out.end(), '['), 1) << items.out;

  // An entry seeded by another tool is read and removed.
  ASSERT_EQ(run_process({"secret-tool", "store", "--label=seed", "service", space, "account", "login-attempt"}, "{}").exit_code, 0);
  EXPECT_EQ(credential_store_read(space, "login-attempt")->value_or(""), "{}");
  ASSERT_TRUE(credential_store_remove(space, "login-attempt"));
  EXPECT_FALSE(credential_store_read(space, "login-attempt")->has_value());
  EXPECT_NE(run_process({"secret-tool", "lookup", "service", space, "account", "login-attempt"}).exit_code, 0);
  EXPECT_TRUE(credential_store_remove(space, "never-stored"));

  // An entry another tool wrote (without this program's schema) takes a saved value itself: a second
  // item beside it would leave lookups free to return the stale one.
  ASSERT_EQ(run_process({"secret-tool", "store", "--label=seed", "service", space, "account", "local-history-owner"}, "old")
                .exit_code,
            0);
  ASSERT_TRUE(credential_store_save(space, "local-history-owner", "new"));
  EXPECT_EQ(credential_store_read(space, "local-history-owner")->value_or(""), "new");
  auto seeded = run_process({"secret-tool", "search", "--all", "--unlock", "service", space, "account", "local-history-owner"});
  EXPECT_EQ(seeded.out.find("secret = old"), std::string::npos) << seeded.out;
  EXPECT_NE(seeded.out.find("secret = new"), std::string::npos) << seeded.out;

  // Other namespaces are other entries.
  EXPECT_FALSE(credential_store_read("app.tolvek.desktop.byok", "refresh-token")->has_value());
}

}  // namespace
}  // namespace tolvek::os
