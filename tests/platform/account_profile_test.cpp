// The account read from the platform, its cache and the session commands.
#include <fstream>

#include "platform/account_profile.hpp"
#include "platform/installation_report.hpp"
#include "platform_fixture.hpp"

namespace tolvek::platform::test {
namespace {

class AccountProfileTest : public PlatformTest {};

TEST_F(AccountProfileTest, MeIsCachedForTheLocalHistoryOwnerAndStartsTheInstallationReport) {
  // Before a sign-in the cache answers with a successful null, not with an error.
  auto before = run(account_cached(app_, store_));
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(before->is_null());

  sign_in();
  std::filesystem::create_directories(*app_.app_data_dir());
  // The installation id is in place before the refresh, since the refresh also starts the
  // installation report.
  std::ofstream(*app_.app_data_dir() / kInstallationIdFile) << kAccountB;
  auto me = run(refresh_account_profile(app_, store_));
  ASSERT_TRUE(me) << me.error();
  ASSERT_TRUE(me->is_object());
  EXPECT_TRUE(me->as_object().at("login_provider").is_null());
  auto cached = run(account_cached(app_, store_));
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, *me);
  // The report runs on after the refresh has returned, so its marker file is polled for.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(*app_.app_data_dir() / kInstallationReportedFile); }));

  // A cache of another account is not served.
  set_credential(std::string(kLocalHistoryOwnerEntry), kAccountB);
  auto foreign = run(account_cached(app_, store_));
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->is_null());
}

}  // namespace
}  // namespace tolvek::platform::test
