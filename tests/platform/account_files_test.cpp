// The files an account leaves in the data folder are private to the user, whatever the umask says,
// and a file left readable by an older version becomes private when it is written again.
#include <sys/stat.h>

#include "account_fixture.hpp"
#include "platform/account_profile.hpp"
#include "platform/installation_report.hpp"
#include "platform/local_account_data.hpp"
#include "platform/sign_in_checks.hpp"
#include "platform/sign_out_marker.hpp"

namespace tolvek::platform::test {
namespace {

class AccountFiles : public AccountTest {
 protected:
  AccountFiles() : umask_(::umask(022)) {}
  ~AccountFiles() override { ::umask(umask_); }

  static unsigned mode_of(const stdfs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 01000;  // missing: no mode matches
    return info.st_mode & 07777;
  }

  mode_t umask_;
};

TEST_F(AccountFiles, EveryAccountFileIsWrittenForTheUserAlone) {
  const auto tokens = sign_in();
  stdfs::create_directories(data_);
  std::ofstream(data_ / kInstallationIdFile) << kAccountB;
  // An old world-readable cache is tightened when it is written again.
  std::ofstream(data_ / "account-cache.json") << "{}";
  stdfs::permissions(data_ / "account-cache.json", stdfs::perms(0644));

  ASSERT_TRUE(save_login_provider(app_, tokens.access_token, "google"));
  save_account_cache(app_, bj::object{{"user_id", kAccountA}, {"email", "someone@example.test"}, {"plan", "pro"}});
  auto report = [](desktop::App& app) -> boost::asio::awaitable<Result<bool>> {
    co_await report_installation_once(app);
    co_return true;
  };
  ASSERT_TRUE(run(report(app_)));
  ASSERT_TRUE(delete_local_account_data(app_, base::parse_uuid(kAccountA).value()));
  ASSERT_TRUE(write_sign_out_marker(*store_));  // last: the account counts as signed out from here

  const auto marker = store_->sign_out_marker.get();
  ASSERT_TRUE(marker);
  for (const stdfs::path& file : {data_ / "login-provider.json", data_ / "account-cache.json", *marker,
                                  data_ / kInstallationReportedFile, account_tombstone_path(data_, *base::parse_uuid(kAccountA))})
    EXPECT_EQ(mode_of(file), 0600u) << file;
  // What was written is still what the readers find.
  EXPECT_EQ(stored_login_provider(app_, tokens.access_token), "google");
}

}  // namespace
}  // namespace tolvek::platform::test
