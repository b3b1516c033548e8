// Changing the account's e-mail address and the language of its e-mails, through the real
// dispatcher against the fake platform.
#include "account_fixture.hpp"

namespace tolvek::platform::test {
namespace {

// The fixture adds argument builders and a request counter; AccountTest brings the session, the
// fake platform and the command helpers. A test runs a change first and then its confirmation,
// because a confirmation with no change waiting is refused.
class EmailChangeTest : public AccountTest {
 protected:
  // The owner is fixed to account A here, so a case with another owner builds its arguments by
  // hand.
  bj::object change(std::string email) { return bj::object{{"owner", kAccountA}, {"email", std::move(email)}}; }
  bj::object confirm(std::string email, std::string code) {
    return bj::object{{"owner", kAccountA}, {"email", std::move(email)}, {"code", std::move(code)}};
  }
  // Comparing this count around a refused command shows whether the refusal came before any
  // request of that kind went out.
  std::size_t sent(const char* method, const char* route) { return fake_.count(method, route); }
};

TEST_F(EmailChangeTest, AChangeSendsTheTrimmedAddressAndReportsItPending) {
  sign_in();
  // The blanks to be trimmed include a no-break space, so trimming ASCII spaces alone would not
  // pass. The old address stays in "email" until the change is confirmed.
  EXPECT_EQ(result("account_change_email", change(" \u00a0new@example.test  ")),
            (bj::value{{"email", "someone@example.test"}, {"pending_email", "new@example.test"}, {"providers", {"email"}}}));
  EXPECT_EQ(last_body("/auth/v1/user", "PUT"), (bj::value{{"email", "new@example.test"}}));
  // A change that only waits leaves the address in force as it was, so the profile event must not
  // be raised yet.
  EXPECT_EQ(event_count("account-profile-changed"), 0u);

  const std::size_t puts = sent("PUT", "/auth/v1/user");
  // In order: an inner space, two at signs, nothing before the at sign, nothing after it, 321
  // letters without one, and blanks that trim to nothing.
  for (std::string bad : {std::string("a b@example.test"), std::string("a@@example.test"), std::string("@example.test"),
                          std::string("a@"), std::string(321, 'a'), std::string("   ")})
    EXPECT_EQ(error("account_change_email", change(bad)), "INVALID_EMAIL") << bad;
  EXPECT_EQ(sent("PUT", "/auth/v1/user"), puts);
  // The address is well formed, so the refusal can only come from the owner, who is not the
  // signed-in account.
  EXPECT_EQ(error("account_change_email", bj::object{{"owner", kAccountB}, {"email", "x@example.test"}}),
            "ACCOUNT_CHANGED");
  fake_.set_fault("PUT", "/auth/v1/user", {.status = 429, .body = "{}", .times = 1});
  EXPECT_EQ(error("account_change_email", change("new@example.test")), "RATE_LIMITED");
}

TEST_F(EmailChangeTest, AConfirmationWithANewSessionAdoptsIt) {
  sign_in();
  // Set before the change, because the change is what makes the fake issue its code.
  fake_.set_next_otp_code("654321");
  ASSERT_EQ(error("account_change_email", change("new@example.test")), "<success>");
  // The stored refresh token is read after the change and before the confirmation, so a difference
  // later on is the work of the confirmation alone.
  const auto refresh_before = credential(std::string(kRefreshTokenEntry));
  // Both arguments carry blanks at their ends; the request body checked below must hold them
  // trimmed.
  EXPECT_EQ(result("account_confirm_email", confirm(" new@example.test ", " 654321 ")),
            (bj::value{{"email", "new@example.test"}, {"pending_email", nullptr}, {"providers", {"email"}}}));
  EXPECT_EQ(last_body("/auth/v1/verify"),
            (bj::value{{"email", "new@example.test"}, {"token", "654321"}, {"type", "email_change"}}));
  EXPECT_NE(credential(std::string(kRefreshTokenEntry)), refresh_before);
  // The stored credential and the cached session are separate copies, and adopting the new session
  // has to update both.
  auto session = cached();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "new@example.test");
  EXPECT_EQ(event_count("account-profile-changed"), 1u);
  // The stored session is the new one: a fresh start signs in with it.
  forget_cached_session();
  EXPECT_TRUE(get("me"));
}

TEST_F(EmailChangeTest, AConfirmationWithoutSessionKeepsTheStoredOneAndMayUseTheCurrentAddress) {
  sign_in();
  // The verification now succeeds without returning a session, so there is nothing to adopt.
  fake_.set_email_change_session(false);
  ASSERT_EQ(error("account_change_email", change("new@example.test")), "<success>");
  const auto refresh_before = credential(std::string(kRefreshTokenEntry));
  // The code is confirmed with the old address, yet the result names the new one. No code was set
  // in this test, so 123456 is what the fake accepts by default.
  EXPECT_EQ(result("account_confirm_email", confirm("someone@example.test", "123456")).at("email"), "new@example.test");
  EXPECT_EQ(credential(std::string(kRefreshTokenEntry)), refresh_before);
  // The address did change, so the event is due even though the session stayed the same.
  EXPECT_EQ(event_count("account-profile-changed"), 1u);
}

TEST_F(EmailChangeTest, AConfirmationIsCheckedBeforeAnyVerification) {
  sign_in();
  // Five digits, seven digits, a letter among the digits, a space in the address, and six
  // full-width digits, which Unicode counts as digits but which are not ASCII. A malformed address
  // gives AUTH_FAILED here, not INVALID_EMAIL.
  for (auto [email, code] : {std::pair{"new@example.test", "12345"}, std::pair{"new@example.test", "1234567"},
                             std::pair{"new@example.test", "12a456"}, std::pair{"new example.test", "123456"},
                             std::pair{"new@example.test", "\uff11\uff12\uff13\uff14\uff15\uff16"}})
    EXPECT_EQ(error("account_confirm_email", confirm(email, code)), "AUTH_FAILED") << email << " " << code;
  // The form of the arguments is checked before the platform is even asked which change is
  // waiting.
  EXPECT_EQ(sent("GET", "/auth/v1/user"), 0u);
  // Nothing waits, or another address than the two of the change: no verification is sent.
  EXPECT_EQ(error("account_confirm_email", confirm("new@example.test", "123456")), "EMAIL_CHANGE_NOT_PENDING");
  ASSERT_EQ(error("account_change_email", change("new@example.test")), "<success>");
  // Only the capital N differs, so the address is compared with regard to case.
  EXPECT_EQ(error("account_confirm_email", confirm("New@example.test", "123456")), "EMAIL_CHANGE_NOT_PENDING");
  // This has to stand before the next confirmation, which is well formed, matches the waiting
  // change and therefore does reach the verification.
  EXPECT_EQ(sent("POST", "/auth/v1/verify"), 0u);
  EXPECT_EQ(error("account_confirm_email", confirm("new@example.test", "000000")), "AUTH_FAILED");
  EXPECT_EQ(event_count("account-profile-changed"), 0u);
}

TEST_F(EmailChangeTest, ASessionOfAnotherAccountInTheVerificationIsRefused) {
  sign_in();
  ASSERT_EQ(error("account_change_email", change("new@example.test")), "<success>");
  const auto refresh_before = credential(std::string(kRefreshTokenEntry));
  // Everything a session needs is present and only the user id is that of account B, so the
  // comparison of ids decides the outcome.
  const std::string foreign = bj::serialize(bj::object{{"access_token", "a.b.c"},
                                                       {"refresh_token", "r"},
                                                       {"expires_in", 3600},
                                                       {"user", bj::object{{"id", kAccountB}}}});
  fake_.set_fault("POST", "/auth/v1/verify", {.status = 200, .body = foreign, .times = 1});
  EXPECT_EQ(error("account_confirm_email", confirm("new@example.test", "123456")), "ACCOUNT_CHANGED");
  // A numeric access token makes the answer malformed; it must not pass for a verification that
  // simply came without a session. The change is still waiting, since the fault above answered in
  // the fake's place.
  fake_.set_fault("POST", "/auth/v1/verify", {.status = 200, .body = R"({"access_token":1})", .times = 1});
  EXPECT_EQ(error("account_confirm_email", confirm("new@example.test", "123456")), "INVALID_AUTH_RESPONSE");
  // Neither refused answer may leave a trace: same refresh token, same history owner, no event.
  EXPECT_EQ(credential(std::string(kRefreshTokenEntry)), refresh_before);
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);
  EXPECT_EQ(event_count("account-profile-changed"), 0u);
}

TEST_F(EmailChangeTest, TheEmailLanguageGoesToThePlatform) {
  sign_in();
  fake_.set_api_answer("POST", "me/email-locale", bj::object{{"locale", "de"}, {"updated", true}});
  EXPECT_EQ(result("account_update_email_locale", bj::object{{"owner", kAccountA}, {"locale", "de"}}),
            (bj::value{{"locale", "de"}, {"updated", true}}));
  // The body holds the locale alone; the owner is checked on the device and is not part of it.
  EXPECT_EQ(last_body(std::string(tolvek::test::FakePlatform::kApiPrefix) + "me/email-locale"),
            (bj::value{{"locale", "de"}}));
  // All requests are counted, whatever their route, so the refusals below must happen without any
  // traffic.
  const std::size_t before = fake_.requests().size();
  // Upper case, a region suffix, a trailing blank, an unknown code and an empty string. Unlike the
  // e-mail address, the locale is not trimmed.
  for (const char* locale : {"DE", "de-AT", "de ", "xx", ""})
    EXPECT_EQ(error("account_update_email_locale", bj::object{{"owner", kAccountA}, {"locale", locale}}),
              "INVALID_PROFILE")
        << locale;
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_EQ(error("account_update_email_locale", bj::object{{"owner", kAccountB}, {"locale", "fr"}}),
            "ACCOUNT_CHANGED");
}

}  // namespace
}  // namespace tolvek::platform::test
