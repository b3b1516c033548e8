// The network-free steps of a browser sign-in: PKCE, the provider page check, callback reading,
// the loopback request judgement and the browser's answer.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <set>
#include <string>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "base/uuid.hpp"
#include "platform/browser_callback.hpp"
#include "platform/error_codes.hpp"
#include "platform/sign_in_checks.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::platform {
namespace {

// Calls the sign-in helpers directly with literal input, mostly in tables, and checks both what
// they accept and which error code a refusal carries. A code travels through them in steps: the
// loopback request is turned into an app callback address, and that address is read into a code or
// an error. The same address shapes appear in the tables of both steps, so a change to one needs a
// look at the other. The tables hold plain strings; this helper flattens a result for them,
// writing a value as "=abc" and an error as its bare code, so the two cannot be confused.
std::string error_or_value(const Result<std::string>& r) { return r ? "=" + *r : r.error(); }

// Both halves are 43 characters long because 32 bytes are 256 bits, and at 6 bits a character that
// takes 43 characters once the padding is left off.
TEST(Pkce, VerifierAndChallengeAreBase64UrlAndTheChallengeHashesTheVerifier) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto pair = generate_pkce_pair();
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(pair->challenge.size(), 43u);
    for (char c : pair->verifier + pair->challenge)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
    // The hash runs over the 43 characters of the verifier as text, not over the bytes they decode
    // to. The server repeats the same sum on the text it is sent, so hashing the decoded bytes
    // would make every exchange fail.
    const auto digest = base::sha256(std::string_view(pair->verifier));
    EXPECT_EQ(pair->challenge, base::base64url_encode(base::ByteView(digest.data(), digest.size())));
    seen.insert(pair->verifier);
  }
  // A repeated verifier would collapse in the set and leave fewer than 20 entries.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(SignInProviders, ExactNamesOnly) {
  EXPECT_TRUE(is_sign_in_provider("apple"));
  EXPECT_TRUE(is_sign_in_provider("azure"));
  EXPECT_TRUE(is_sign_in_provider("google"));
  // Names are compared as they stand: a capital, a leading space, a missing last letter and the
  // empty name are all refused. So is "microsoft", as the accepted name is "azure".
  for (auto name : {"Google", "microsoft", " google", "", "googl"}) EXPECT_FALSE(is_sign_in_provider(name)) << name;
}

TEST(ProviderRedirect, OnlyHttpsOnTheExactHostWithoutPortUserOrFragment) {
  struct Case {
    const char* location;
    const char* provider;
    const char* expected;
  };
  // The host is tied to the provider: Apple's own host is refused when the provider is google.
  // Port 443 is refused although it is the https default, so a written port counts even when it
  // changes nothing. A user or a password alone is enough to refuse. An unknown provider has its
  // own error code, even with an address that google would pass.
  const Case cases[] = {
      {"https://accounts.google.com/o/oauth2/auth?x=1&y=%20", "google", ""},
      {"https://login.microsoftonline.com/common/authorize", "azure", ""},
      {"https://appleid.apple.com/auth/authorize?a=b", "apple", ""},
      {"http://accounts.google.com/o", "google", "INVALID_AUTH_RESPONSE"},
      {"https://accounts.google.com:443/o", "google", "INVALID_AUTH_RESPONSE"},
      {"https://user@accounts.google.com/o", "google", "INVALID_AUTH_RESPONSE"},
      {"https://:pw@accounts.google.com/o", "google", "INVALID_AUTH_RESPONSE"},
      {"https://accounts.google.com/o#frag", "google", "INVALID_AUTH_RESPONSE"},
      {"https://accounts.google.com.evil.test/o", "google", "INVALID_AUTH_RESPONSE"},
      {"https://appleid.apple.com/o", "google", "INVALID_AUTH_RESPONSE"},
      {"/relative/only", "google", "INVALID_AUTH_RESPONSE"},
      {"https://accounts.google.com/o", "facebook", "INVALID_AUTH_PROVIDER"},
  };
  for (const auto& c : cases) {
    auto checked = verify_provider_redirect(c.location, c.provider);
    // An accepted address becomes the empty string, which is what the first three rows expect.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.location;
  }
}

// Scheme, host and port must all equal the backend's, and the path must match to its end. With the
// backend on port 51234, port 51235 and a missing port both fail, and "localhost" does not stand
// in for 127.0.0.1. The query is free.
TEST(LocalSignInPage, OnlyTheBackendsOwnOriginAndPagePath) {
  const boost::urls::url backend("https://127.0.0.1:51234/");
  const char* cases[][2] = {
      {"https://127.0.0.1:51234/local-identity/authorize?provider=google&state=s", ""},
      {"http://127.0.0.1:51234/local-identity/authorize?state=s", "INVALID_AUTH_RESPONSE"},
      {"https://127.0.0.1:51235/local-identity/authorize?state=s", "INVALID_AUTH_RESPONSE"},
      {"https://127.0.0.1/local-identity/authorize?state=s", "INVALID_AUTH_RESPONSE"},
      {"https://localhost:51234/local-identity/authorize", "INVALID_AUTH_RESPONSE"},
      {"https://127.0.0.1:51234/local-identity/authorize/x", "INVALID_AUTH_RESPONSE"},
      {"https://127.0.0.1:51234/auth/v1/authorize", "INVALID_AUTH_RESPONSE"},
      {"https://u@127.0.0.1:51234/local-identity/authorize", "INVALID_AUTH_RESPONSE"},
      {"https://127.0.0.1:51234/local-identity/authorize#f", "INVALID_AUTH_RESPONSE"},
      {"https://accounts.google.com/o", "INVALID_AUTH_RESPONSE"},
  };
  for (const auto& [location, expected] : cases) {
    auto checked = verify_local_sign_in_page(location, backend);
    EXPECT_EQ(checked ? std::string() : checked.error(), expected) << location;
  }
  // A hosted backend has no such page, even on a matching path.
  EXPECT_FALSE(verify_local_sign_in_page("https://api.example.test/local-identity/authorize",
                                         boost::urls::url("https://api.example.test/")));
}

// The values sit at the edges of the ranges: 500 and 599 are an outage, 600 no longer is, and 429
// is set apart from the other 4xx codes. Even 200 maps to AUTH_FAILED, so success has to be judged
// before this mapping is used.
TEST(AuthStatus, Mapping) {
  EXPECT_EQ(auth_status_error_code(429), "RATE_LIMITED");
  EXPECT_EQ(auth_status_error_code(500), "AUTH_UNAVAILABLE");
  EXPECT_EQ(auth_status_error_code(599), "AUTH_UNAVAILABLE");
  EXPECT_EQ(auth_status_error_code(200), "AUTH_FAILED");
  EXPECT_EQ(auth_status_error_code(400), "AUTH_FAILED");
  EXPECT_EQ(auth_status_error_code(600), "AUTH_FAILED");
}

TEST(AuthCallback, TheCallbackErrorTable) {
  // Exactly the longest code that is accepted; the table adds one more character to reach 2049 and
  // be refused.
  const std::string long_code(2048, 'c');
  struct Case {
    std::string url;
    std::string expected;  // "=value" or an error code
  };
  // A code must be the only parameter: a second code or an added state makes the callback invalid.
  // An error wins over a code beside it, and error_code is more specific than error, so
  // server_error with identity_already_exists gives IDENTITY_ALREADY_LINKED. The text in
  // error_description is not read as an error. Both %20 and a plus sign decode to a space.
  const Case cases[] = {
      {"tolvek://auth/callback?code=abc", "=abc"},
      {"tolvek://auth/callback?code=a%20b", "=a b"},
      {"tolvek://auth/callback?code=a+b", "=a b"},
      {"tolvek://auth/callback?code=" + long_code, "=" + long_code},
      {"tolvek://auth/callback?code=" + long_code + "c", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/callback?code=", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/callback?code=a&code=b", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/callback?code=a&state=x", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/callback", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/callback?error=access_denied", "LOGIN_CANCELLED"},
      {"tolvek://auth/callback?error=server_error&error_code=identity_already_exists", "IDENTITY_ALREADY_LINKED"},
      {"tolvek://auth/callback?error=server_error", "PROVIDER_AUTH_FAILED"},
      {"tolvek://auth/callback?code=abc&error_code=user_cancelled_login", "LOGIN_CANCELLED"},
      {"tolvek://auth/callback?error_code=user_cancelled_authorize", "LOGIN_CANCELLED"},
      {"tolvek://auth/callback?error_description=access_denied&code=x", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/callback?code=abc#frag", "INVALID_AUTH_CALLBACK"},
      {"tolvek://someone@auth/callback?code=abc", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth/other?code=abc", "INVALID_AUTH_CALLBACK"},
      {"tolvek://auth:1/callback?code=abc", "INVALID_AUTH_CALLBACK"},
      {"other://auth/callback?code=abc", "INVALID_AUTH_CALLBACK"},
  };
  const boost::urls::url expected(*boost::urls::parse_uri("tolvek://auth/callback"));
  for (const auto& c : cases) {
    auto url = boost::urls::parse_uri(c.url);
    // Each address must parse here, so that a refusal below comes from the callback check and not
    // from the URL parser.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(error_or_value(parse_auth_callback(*url, expected)), c.expected) << c.url;
  }
}

TEST(EmailAddress, Checks) {
  EXPECT_TRUE(is_valid_email_address("a@b"));
  EXPECT_TRUE(is_valid_email_address("someone@example.test"));
  // The no-break space is refused like the plain one, and so is a control character.
  for (auto text : {"@b", "a@", "a@b@c", "a b@c", "a@b\u00a0c", "ab", "a\x01@b"}) EXPECT_FALSE(is_valid_email_address(text)) << text;
  // The limit is 320: 318 letters plus "@bc" make 321 and fail, while 317 plus 3 make 320 and
  // pass. All of it is ASCII, so bytes and characters count the same.
  EXPECT_FALSE(is_valid_email_address(std::string(318, 'a') + "@bc"));
  EXPECT_TRUE(is_valid_email_address(std::string(317, 'a') + "@bc"));
}

TEST(ExpectedAccount, Checks) {
  const auto id = base::parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(id);
  // With no account expected, the text is not even required to be a UUID. With one expected, text
  // that is not a UUID counts as a changed account and not as an error of its own.
  EXPECT_TRUE(check_expected_account(std::nullopt, "anything"));
  EXPECT_TRUE(check_expected_account(*id, "0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(check_expected_account(*id, "7c9e6679-7425-40de-944b-e07fc1f90ae7").error(), "ACCOUNT_CHANGED");
  EXPECT_EQ(check_expected_account(*id, "not-a-uuid").error(), "ACCOUNT_CHANGED");
}

// The provider is taken only when the session_id in the token equals the one in the record and the
// provider is a known one. Other input, such as a number for the session, an array or a token
// without a session, gives no provider instead of an error.
TEST(LoginProvider, BelongsToTheSessionOfTheToken) {
  const std::string token = test::FakePlatform::make_jwt({{"sub", "x"}, {"session_id", "s-1"}});
  const std::string no_session = test::FakePlatform::make_jwt({{"sub", "x"}});
  EXPECT_EQ(login_provider_from_session(token, {{"session_id", "s-1"}, {"provider", "azure"}}), "azure");
  EXPECT_EQ(login_provider_from_session(token, {{"session_id", "s-0"}, {"provider", "azure"}}), std::nullopt);
  EXPECT_EQ(login_provider_from_session(token, {{"session_id", "s-1"}, {"provider", "github"}}), std::nullopt);
  EXPECT_EQ(login_provider_from_session(token, {{"session_id", 1}, {"provider", "azure"}}), std::nullopt);
  EXPECT_EQ(login_provider_from_session(token, boost::json::array{"s-1", "azure"}), std::nullopt);
  EXPECT_EQ(login_provider_from_session(no_session, {{"session_id", "s-1"}, {"provider", "azure"}}), std::nullopt);
}

// The whole text is compared, so header order and the closing blank line count. The request being
// answered can carry the sign-in code in its address: no-store keeps the answer out of caches, and
// no-referrer keeps that address from being passed on to the next page.
TEST(BrowserAnswer, IsTheExact303) {
  EXPECT_EQ(browser_callback_response_text("https://site.test/auth/signed-in"),
            "HTTP/1.1 303 See Other\r\n"
            "Location: https://site.test/auth/signed-in\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST(LoopbackRequest, OnlyAGetOfTheExactRedirectPath) {
  const std::string nonce = "5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b";
  // The last path segment is the nonce, so a request that does not know it cannot match; the table
  // tries another UUID in its place.
  const boost::urls::url redirect(*boost::urls::parse_uri("http://127.0.0.1:55326/auth/callback/" + nonce));
  const boost::urls::url app(*boost::urls::parse_uri("tolvek://auth/callback"));
  const std::string path = "/auth/callback/" + nonce;
  struct Case {
    std::string request;
    std::string expected;  // the callback address, or "" for none
  };
  // The query is carried over still encoded: a%20b and %7C arrive unchanged and are decoded only
  // when the callback is read. Dot segments are resolved before the comparison, so
  // /auth/x/../callback/ matches. Tabs and a bare newline are accepted as separators, but the
  // method must be GET in capitals and the target must be a plain path, not a full address or one
  // starting with two slashes. A request without a query still passes here; reading the callback
  // then refuses it.
  const Case cases[] = {
      {"GET " + path + "?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", "tolvek://auth/callback?code=abc"},
      {"GET " + path + " HTTP/1.1\r\n\r\n", "tolvek://auth/callback"},
      {"GET " + path + "?code=a%20b&x=%7C HTTP/1.1\r\n\r\n", "tolvek://auth/callback?code=a%20b&x=%7C"},
      {"GET /auth/x/../callback/" + nonce + "?code=abc HTTP/1.1\r\n\r\n", "tolvek://auth/callback?code=abc"},
      {"GET\t" + path + "?code=abc\tHTTP/1.1\n", "tolvek://auth/callback?code=abc"},
      {"get " + path + "?code=abc HTTP/1.1\r\n\r\n", ""},
      {"POST " + path + "?code=abc HTTP/1.1\r\n\r\n", ""},
      {"GET //127.0.0.1:55326" + path + "?code=abc HTTP/1.1\r\n\r\n", ""},
      {"GET http://127.0.0.1:55326" + path + "?code=abc HTTP/1.1\r\n\r\n", ""},
      {"GET /auth/callback/7c9e6679-7425-40de-944b-e07fc1f90ae7?code=abc HTTP/1.1\r\n\r\n", ""},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", ""},
      {"GET " + path + "#x HTTP/1.1\r\n\r\n", ""},
      {"GET\r\n\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_callback_query(c.request, redirect, app);
    EXPECT_EQ(url ? std::string(url->buffer()) : std::string(), c.expected) << c.request;
  }
}

}  // namespace
}  // namespace tolvek::platform
