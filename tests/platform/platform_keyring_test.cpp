// The signed-in session over the session's real Secret Service: the refresh token rotates in the
// keyring, and a rejected one leaves no session entry behind.
#include "platform/email_codes.hpp"
#include "platform/sign_out.hpp"
#include "platform_fixture.hpp"

namespace tolvek::platform::test {
namespace {

// Chooses the session's Secret Service in place of the scripted map. Entries there outlast the
// process, hence the clean-up in the destructor.
class PlatformKeyringTest : public PlatformTest {
 protected:
  PlatformKeyringTest() : PlatformTest(true) {}
  // Runs before the base destructor, while space_ and the credential store are still usable.
  ~PlatformKeyringTest() override { (void)clear_platform_credentials(space_); }
};

TEST_F(PlatformKeyringTest, TheRefreshTokenRotatesInTheKeyringAndARejectionClearsIt) {
  auto tokens = sign_in();
  auto me = get("me");
  ASSERT_TRUE(me) << me.error();
  auto rotated = credential(std::string(kRefreshTokenEntry));
  ASSERT_TRUE(rotated);
  // The request could succeed only through a refresh, as nothing was in memory; the fake answered
  // it with a new token, which must have replaced the old one.
  EXPECT_NE(*rotated, tokens.refresh_token);
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);

  // From here on the backend rejects the token that is stored.
  fake_.forget_refresh_token(*rotated);
  // Fixes the session clock 24 * 365 = 8760 hours after its epoch, so that the cached access token
  // counts as expired. Otherwise get() could go on using it and never meet the rejection.
  store_->session_clock = [] { return SessionInstant(std::chrono::hours(24 * 365)); };
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
}

TEST_F(PlatformKeyringTest, AOneTimeCodeSignInAndItsSignOutUseTheKeyring) {
  // Drops the send's own value and answers true, while CO_TRY passes on an error.
  auto send = [](desktop::App& app, std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
    auto sent = co_await account_send_otp(app, store, "ring@example.test", std::nullopt);
    CO_TRY(std::move(sent));
    co_return true;
  };
  // Must precede the send, so that the code is known to the verification below.
  fake_.set_next_otp_code("987654");
  ASSERT_TRUE(run(send(app_, store_)));
  auto user = run(account_verify_otp(app_, store_, "ring@example.test", "987654"));
  ASSERT_TRUE(user) << user.error();
  EXPECT_TRUE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), user->id);
  ASSERT_TRUE(get("me"));

  auto logout = [](desktop::App& app, std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
    auto done = co_await account_logout(app, store);
    CO_TRY(std::move(done));
    co_return true;
  };
  ASSERT_TRUE(run(logout(app_, store_)));
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
  // The session in memory has to be gone as well; a cached access token would still let this
  // request through.
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
}

}  // namespace
}  // namespace tolvek::platform::test
