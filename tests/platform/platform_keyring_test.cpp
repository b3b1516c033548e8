// The signed-in session over the session's real Secret Service: the refresh token rotates in the
// keyring, and a rejected one leaves no session entry behind.
#include "platform_fixture.hpp"

namespace tolvek::platform::test {
namespace {

class PlatformKeyringTest : public PlatformTest {
 protected:
  PlatformKeyringTest() : PlatformTest(true) {}
  ~PlatformKeyringTest() override { (void)clear_platform_credentials(space_); }
};

TEST_F(PlatformKeyringTest, TheRefreshTokenRotatesInTheKeyringAndARejectionClearsIt) {
  auto tokens = sign_in();
  auto me = get("me");
  ASSERT_TRUE(me) << me.error();
  auto rotated = credential(std::string(kRefreshTokenEntry));
  ASSERT_TRUE(rotated);
  EXPECT_NE(*rotated, tokens.refresh_token);
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);

  fake_.forget_refresh_token(*rotated);
  store_->session_clock = [] { return SessionInstant(std::chrono::hours(24 * 365)); };
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
}

}  // namespace
}  // namespace tolvek::platform::test
