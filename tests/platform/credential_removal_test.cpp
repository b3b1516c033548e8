// The program's maintenance run, as a user starts it: real program, real Secret Service.
#include <gtest/gtest.h>

#include "providers/byok_credentials.hpp"
#include "support/process.hpp"

namespace tolvek {
namespace {

using test::run_process;

const std::string kKeys = "app.tolvek.desktop.byok";

void seed_provider_keys() {
  for (auto name : providers::kProviderKeyEntries) {
    ASSERT_EQ(run_process({"secret-tool", "store", "--label=key", "service", kKeys, "account", std::string(name)},
                          "sk-test").exit_code, 0);
  }
}

int stored_provider_keys() {
  int count = 0;
  for (auto name : providers::kProviderKeyEntries) {
    count += run_process({"secret-tool", "lookup", "service", kKeys, "account", std::string(name)}).exit_code == 0;
  }
  return count;
}

std::string program() { return test::build_dir() + "/tolvek"; }

TEST(CredentialRemovalRun, AFailedPlatformStepLeavesTheProviderKeysAndFailsSilently) {
  seed_provider_keys();
  ASSERT_EQ(stored_provider_keys(), 5);
  // This build has no platform configured, so that step fails and no entry is touched.
  auto run = run_process({program(), "--remove-stored-credentials", "ignored-extra"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(stored_provider_keys(), 5);
}

TEST(CredentialRemovalRun, WithoutASecretServiceItFailsWithCodeOne) {
  auto run = run_process({"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", program(),
                          "--remove-stored-credentials"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
}

TEST(CredentialRemovalRun, OnlyTheFirstArgumentChoosesTheRole) {
  seed_provider_keys();
  // As a second argument the switch means nothing: the application starts (and is stopped here).
  auto run = run_process({"timeout", "-s", "TERM", "3", program(), "--other", "--remove-stored-credentials"});
  EXPECT_EQ(run.exit_code, 124) << "the application should have been running until stopped";
  EXPECT_EQ(stored_provider_keys(), 5);
}

}  // namespace
}  // namespace tolvek
