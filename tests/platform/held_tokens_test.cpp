// The signed-in session's tokens are known secrets exactly while the session holds them: from the
// session's loading, through a refresh that replaces both, to the sign-out or the refresh token's
// rejection that ends it. The access token's signature is known on its own as well.
#include "platform/sign_out.hpp"
#include "platform/token_refresh.hpp"
#include "known_secrets_watch.hpp"
#include "logout_fixture.hpp"

namespace tolvek::platform::test {
namespace {

std::string signature_of(const std::string& token) { return token.substr(token.rfind('.') + 1); }

class HeldTokensTest : public LogoutTest {
 protected:
  // The next platform request refreshes the session.
  void expire_session() { set_expiry(SessionInstant::min()); }
  // The next platform request refreshes the session, whose access token is still valid for a while.
  void near_expiry() {
    set_expiry(session_now(*store_) + kRefreshMargin - std::chrono::seconds(1));
  }
  void set_expiry(SessionInstant at) {
    auto body = [at](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
      auto session = co_await store->cached_session.lock();
      if (!*session) co_return fail("no session");
      (*session)->expires_at = at;
      co_return true;
    };
    ASSERT_TRUE(run(body(store_)));
  }

  KnownSecretsWatch watch_;
};

TEST_F(HeldTokensTest, ARefreshReplacesBothKnownTokensAndASignOutForgetsThem) {
  const auto stored = sign_in();
  ASSERT_TRUE(get("me"));
  const auto first = cached();
  ASSERT_TRUE(first);
  EXPECT_TRUE(watch_.holds(first->access_token));
  EXPECT_TRUE(watch_.holds(signature_of(first->access_token)));
  EXPECT_TRUE(watch_.holds(first->refresh_token));
  // The stored token that the first refresh spent was held only while it was spent.
  EXPECT_FALSE(watch_.holds(stored.refresh_token));
  EXPECT_EQ(watch_.count(), 3u);

  expire_session();
  ASSERT_TRUE(get("me"));
  const auto second = cached();
  ASSERT_TRUE(second);
  // Compared, not shown: a failure must not print a token.
  ASSERT_TRUE(second->access_token != first->access_token);
  ASSERT_TRUE(second->refresh_token != first->refresh_token);
  EXPECT_FALSE(watch_.holds(first->access_token));
  EXPECT_FALSE(watch_.holds(signature_of(first->access_token)));
  EXPECT_FALSE(watch_.holds(first->refresh_token));
  EXPECT_TRUE(watch_.holds(second->access_token));
  EXPECT_TRUE(watch_.holds(signature_of(second->access_token)));
  EXPECT_TRUE(watch_.holds(second->refresh_token));
  EXPECT_EQ(watch_.count(), 3u);

  ASSERT_TRUE(logout());
  EXPECT_FALSE(cached());
  EXPECT_EQ(watch_.count(), 0u);
}

// A refresh before the access token expires leaves the old one valid: it stays known, with its
// signature, until it expires (it goes at the first refresh after that) or a sign-out revokes it.
TEST_F(HeldTokensTest, AnAccessTokenReplacedBeforeItExpiredStaysKnownUntilItDoes) {
  sign_in();
  ASSERT_TRUE(get("me"));
  const auto first = cached();
  ASSERT_TRUE(first);
  near_expiry();
  ASSERT_TRUE(get("me"));
  const auto second = cached();
  ASSERT_TRUE(second && second->access_token != first->access_token);
  EXPECT_TRUE(watch_.holds(first->access_token));
  EXPECT_TRUE(watch_.holds(signature_of(first->access_token)));
  EXPECT_FALSE(watch_.holds(first->refresh_token));  // spent by the refresh
  EXPECT_TRUE(watch_.holds(second->access_token));
  EXPECT_EQ(watch_.count(), 5u);

  auto pass_expiry = [](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
    auto session = co_await store->cached_session.lock();
    for (auto& old : store->replaced_access_tokens) old.expires_at = SessionInstant::min();
    co_return true;
  };
  ASSERT_TRUE(run(pass_expiry(store_)));
  expire_session();
  ASSERT_TRUE(get("me"));
  EXPECT_FALSE(watch_.holds(first->access_token));
  EXPECT_FALSE(watch_.holds(signature_of(first->access_token)));
  EXPECT_FALSE(watch_.holds(second->access_token));  // expired when it was replaced
  EXPECT_EQ(watch_.count(), 3u);

  // A sign-out revokes the session, and the tokens it replaced go with it.
  near_expiry();
  ASSERT_TRUE(get("me"));
  ASSERT_EQ(watch_.count(), 5u);
  ASSERT_TRUE(logout());
  EXPECT_EQ(watch_.count(), 0u);
}

// A refresh token that could not be saved is the session's own: known while it waits to be saved.
TEST_F(HeldTokensTest, AnUnsavedRefreshTokenIsKnownUntilTheSessionEnds) {
  sign_in();
  {
    std::lock_guard lock(credentials_.mutex);
    credentials_.refuse_write.insert(std::string(kRefreshTokenEntry));
  }
  ASSERT_TRUE(get("me"));
  const auto session = cached();
  ASSERT_TRUE(session && session->refresh_token_unsaved);
  EXPECT_TRUE(watch_.holds(session->access_token));
  EXPECT_TRUE(watch_.holds(session->refresh_token));
  EXPECT_EQ(watch_.count(), 3u);
  ASSERT_TRUE(logout());
  EXPECT_EQ(watch_.count(), 0u);
}

// A refresh that cannot reach the platform leaves the stored token valid, and the copies its reading
// left: it stays known after that refresh, until a later one spends it.
TEST_F(HeldTokensTest, AStoredTokenThatARefreshCouldNotSpendStaysKnownUntilOneDoes) {
  const auto stored = sign_in();
  fake_.set_fault("POST", "/auth/v1/token", {.status = 503, .body = "{}", .times = 1});
  EXPECT_FALSE(get("me"));
  EXPECT_FALSE(cached());
  EXPECT_TRUE(watch_.holds(stored.refresh_token));
  EXPECT_EQ(watch_.count(), 1u);

  ASSERT_TRUE(get("me"));
  EXPECT_FALSE(watch_.holds(stored.refresh_token));
  EXPECT_EQ(watch_.count(), 3u);
}

// The platform declaring the refresh token dead ends the session here, and its tokens with it.
TEST_F(HeldTokensTest, ARejectedRefreshForgetsTheSessionsTokens) {
  sign_in();
  ASSERT_TRUE(get("me"));
  const auto session = cached();
  ASSERT_TRUE(session);
  ASSERT_EQ(watch_.count(), 3u);
  fake_.forget_refresh_token(session->refresh_token);
  expire_session();
  EXPECT_EQ(error_of(get("me")), "AUTH_REQUIRED");
  EXPECT_FALSE(cached());
  EXPECT_EQ(watch_.count(), 0u);
}

}  // namespace
}  // namespace tolvek::platform::test
