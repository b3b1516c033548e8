// The platform client's pure rules: which configurations count as configured, which error code a
// failed answer gives, what an access token's claims say, and when the refresh endpoint's error body
// declares the refresh token dead.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "platform/platform.hpp"
#include "platform/token_refresh.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::platform {
namespace {

namespace bj = boost::json;

// Starts with the prefix "sb_publishable_", which the configuration check requires.
constexpr const char* kKey = "sb_publishable_0123456789abcdefghijklmnopqrstu";

// Builds a configuration from its two relevant sections. A null value leaves the whole section
// out, which differs from a section with unusable content; the default for schemes lets a case
// concentrate on the platform section.
config::AppConfig app_config(bj::value section, bj::value schemes = bj::array{"tolvek"}) {
  config::AppConfig config;
  config.identifier = "app.tolvek.desktop";
  if (!section.is_null()) config.plugins.emplace_back("tolvek-platform", std::move(section));
  if (!schemes.is_null())
    config.plugins.emplace_back("deep-link", bj::object{{"desktop", bj::object{{"schemes", std::move(schemes)}}}});
  return config;
}

// The defaults are all acceptable, so a case that changes one argument is decided by that argument
// alone.
bj::object section(const char* url, const char* key = kKey, const char* redirect = "tolvek://auth/callback",
                   const char* region = "us-east-1") {
  return bj::object{{"supabaseUrl", url}, {"publishableKey", key}, {"authRedirectUri", redirect}, {"region", region}};
}

// Each refused case spoils one thing in an otherwise good configuration. A new rule needs a case
// on both sides of its limit, as the key prefix has: "sb_publishable_" itself passes, while the
// same text without its last underscore does not.
TEST(PlatformConfiguration, AcceptsOnlyAConfigurationEveryRequestCanUse) {
  struct Case {
    const char* what;
    config::AppConfig config;
    bool configured;
  };
  bj::object with_extra = section("https://proj.example.test");
  with_extra["extra"] = 1;
  const Case cases[] = {
      {"origin without a path", app_config(section("https://proj.example.test")), true},
      {"origin with the root path and a port", app_config(section("https://proj.example.test:8443/")), true},
      {"array form", app_config(bj::array{"https://proj.example.test/", kKey, "tolvek://auth/callback", "r"}), true},
      {"object with an extra key", app_config(with_extra), true},
      {"key that is exactly the prefix", app_config(section("https://p.test/", "sb_publishable_")), true},
      {"no section", app_config(nullptr), false},
      {"not decodable", app_config(bj::object{{"supabaseUrl", "https://p.test/"}}), false},
      {"backend path other than /", app_config(section("https://proj.example.test/api/")), false},
      {"http backend", app_config(section("http://proj.example.test/")), false},
      {"backend with a query", app_config(section("https://proj.example.test/?a=1")), false},
      {"backend with a fragment", app_config(section("https://proj.example.test/#top")), false},
      {"backend with a user", app_config(section("https://me@proj.example.test/")), false},
      {"backend with a password", app_config(section("https://me:pw@proj.example.test/")), false},
      {"key without the prefix", app_config(section("https://p.test/", "pk_live_0123456789abcdef")), false},
      {"key shorter than the prefix", app_config(section("https://p.test/", "sb_publishable")), false},
      {"redirect with a trailing slash", app_config(section("https://p.test/", kKey, "tolvek://auth/callback/")), false},
      {"redirect with a port", app_config(section("https://p.test/", kKey, "tolvek://auth:9/callback")), false},
      {"redirect with a query", app_config(section("https://p.test/", kKey, "tolvek://auth/callback?x=1")), false},
      {"redirect on another host", app_config(section("https://p.test/", kKey, "tolvek://login/callback")), false},
      {"empty region", app_config(section("https://p.test/", kKey, "tolvek://auth/callback", "")), false},
      {"no deep-link section", app_config(section("https://p.test/"), nullptr), false},
      {"schemes not an array", app_config(section("https://p.test/"), "tolvek"), false},
      {"scheme compared exactly", app_config(section("https://p.test/"), bj::array{"Tolvek"}), false},
      {"other elements skipped", app_config(section("https://p.test/"), bj::array{1, nullptr, "tolvek"}), true},
      {"redirect scheme written in capitals", app_config(section("https://p.test/", kKey, "TOLVEK://auth/callback")),
       true},
  };
  // The checks are EXPECT, so one wrong case does not hide the rest; the text in c.what identifies
  // it.
  for (const auto& c : cases) {
    auto read = platform_config_from_app_config(c.config);
    EXPECT_EQ(read.has_value(), c.configured) << c.what;
    // error() may only be read when there is no value, and a wrongly accepted case does have one.
    if (!read) {
      EXPECT_EQ(read.error(), "PLATFORM_NOT_CONFIGURED") << c.what;
    }
  }
}

// A valid code in the body wins whatever the status: 302 with "MOVED" gives "MOVED". Only without
// one does the status decide: 429 gives RATE_LIMITED, 503 and 599 give PLATFORM_UNAVAILABLE, and
// 302, 400, 404 and 600 give PLATFORM_ERROR.
TEST(PlatformErrorCode, TakesAValidCodeOfTheBodyElseTheStatus) {
  struct Case {
    std::uint16_t status;
    std::string body;
    const char* code;
  };
  // The two sides of the length limit: 64 characters are still a code, 65 are not. Both strings
  // must outlive the table, which keeps a pointer into code64.
  const std::string code64(64, 'A');
  const std::string code65(65, 'A');
  // Capitals, digits and underscores make a code, as in "X_1"; small letters, a hyphen, an empty
  // text or a number do not. The body has to be one whole JSON document: white space around it is
  // fine, but text after it makes the body count as unreadable, even if a good code came first.
  const Case cases[] = {
      {404, R"({"error":{"code":"ACTION_NOT_FOUND"}})", "ACTION_NOT_FOUND"},
      {404, "<html>not here</html>", "PLATFORM_ERROR"},
      {503, "", "PLATFORM_UNAVAILABLE"},
      {503, R"({"error":{"code":"SERVICE_UNAVAILABLE"}})", "SERVICE_UNAVAILABLE"},
      {500, R"({"error":{"code":"X_1"}})", "X_1"},
      {599, "{}", "PLATFORM_UNAVAILABLE"},
      {600, "{}", "PLATFORM_ERROR"},
      {429, R"({"error":{"code":"slow_down"}})", "RATE_LIMITED"},
      {429, R"({"error":{"code":"SLOW-DOWN"}})", "RATE_LIMITED"},
      {400, R"({"error":{"code":""}})", "PLATFORM_ERROR"},
      {400, R"({"error":{"code":42}})", "PLATFORM_ERROR"},
      {400, R"({"error":"AUTH_REQUIRED"})", "PLATFORM_ERROR"},
      {401, R"({"error":{"code":"AUTH_REQUIRED"}} trailing)", "PLATFORM_ERROR"},
      {401, R"( {"error":{"code":"AUTH_REQUIRED","detail":1}} )", "AUTH_REQUIRED"},
      {302, R"({"error":{"code":"MOVED"}})", "MOVED"},
      {302, "", "PLATFORM_ERROR"},
      {400, R"({"error":{"code":")" + code64 + R"("}})", code64.c_str()},
      {400, R"({"error":{"code":")" + code65 + R"("}})", "PLATFORM_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_error_code(c.status, c.body), c.code) << c.status << " " << c.body;
}

// A dead token means that the stored session is given up, so an unknown or unreadable answer must
// count as not dead; otherwise a passing fault would sign the user out.
TEST(RefreshErrorBody, DeclaresTheTokenDeadOnlyForTheKnownAnswers) {
  struct Case {
    const char* body;
    bool dead;
  };
  // A string in error_code decides alone: "something" gives false although the older pair of
  // fields beside it would match. When error_code is null or a number it is passed over, and the
  // pair is consulted: error must be "invalid_grant" and the description must contain "invalid
  // refresh token" in any letter case. The phrase may stand in the middle, as in "Oops: Invalid
  // Refresh Token: Already Used!".
  const Case cases[] = {
      {R"({"error_code":"refresh_token_already_used"})", true},
      {R"({"error_code":"refresh_token_not_found"})", true},
      {R"({"error_code":"session_expired"})", true},
      {R"({"error_code":"session_not_found"})", true},
      {R"({"error_code":"user_banned"})", true},
      {R"({"error_code":"user_not_found"})", true},
      {R"({"error_code":"bad_jwt"})", false},
      {R"({"error":"invalid_grant","error_description":"Oops: Invalid Refresh Token: Already Used!"})", true},
      {R"({"error":"invalid_grant","error_description":"INVALID REFRESH TOKEN"})", true},
      {R"({"error":"invalid_grant","error_description":"the token has expired"})", false},
      {R"({"error":"other","error_description":"Invalid Refresh Token"})", false},
      {R"({"error_code":"something","error":"invalid_grant","error_description":"Invalid Refresh Token"})", false},
      {R"({"error_code":null,"error":"invalid_grant","error_description":"Invalid Refresh Token"})", true},
      {R"({"error_code":7,"error":"invalid_grant","error_description":"invalid refresh token"})", true},
      {R"(["refresh_token_not_found"])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auth_error_body(c.body), c.dead) << c.body;
}

// Lets the fake encode the claims, so the tests read tokens of the same form as its sign-ins hand
// out.
std::string token(const bj::object& claims) { return tolvek::test::FakePlatform::make_jwt(claims); }

// Each way of not finding a string claim gives nullopt, without telling a malformed token from a
// missing claim.
TEST(AccessTokenClaims, ReadsOnlyStringClaimsOfAWellFormedPayload) {
  const std::string good = token({{"sub", "abc"}, {"n", 5}});
  EXPECT_EQ(jwt_claim(good, "sub"), "abc");
  // The claim is present but is a number; it is not converted to "5".
  EXPECT_EQ(jwt_claim(good, "n"), std::nullopt);
  EXPECT_EQ(jwt_claim(good, "missing"), std::nullopt);
  EXPECT_EQ(jwt_claim("no-dots-at-all", "sub"), std::nullopt);
  // Two segments are enough; segments after the second are ignored.
  const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  // The header "h" is not encoded JSON, and yet the claim is read: only the second segment is
  // looked at.
  EXPECT_EQ(jwt_claim("h." + payload, "sub"), "abc");
  EXPECT_EQ(jwt_claim("h." + payload + ".s.t", "sub"), "abc");
  // Padding is refused: the segment must be base64url without it.
  const std::string padded = "h." + std::string("eyJzdWIiOiJhIn0=") + ".s";
  EXPECT_EQ(jwt_claim(padded, "sub"), std::nullopt);
  // The same segment without its "=" is read, which shows that the padding alone caused the
  // refusal above.
  EXPECT_EQ(jwt_claim("h.eyJzdWIiOiJhIn0.s", "sub"), "a");
}

// Covers two checks with different answers. check_token_subject compares two tokens and has one
// error for each mismatch; ensure_same_account compares a token with a known account and tells a
// different account from a token that names none.
TEST(AccessTokenClaims, SubjectChecksCompareAccounts) {
  const std::string a = token({{"sub", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
  // Differs from a in another claim, so the whole tokens are unequal while their subjects agree.
  const std::string a_again = token({{"sub", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"x", 1}});
  const std::string a_upper = token({{"sub", "0F8FAD5B-D9CB-469F-A165-70867728950E"}});
  const std::string b = token({{"sub", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}});
  const std::string none = token({{"role", "x"}});
  EXPECT_TRUE(check_token_subject(a, a_again));
  EXPECT_EQ(check_token_subject(a, b).error(), "ACCOUNT_CHANGED");
  EXPECT_EQ(check_token_subject(a, none).error(), "ACCOUNT_CHANGED");
  EXPECT_EQ(check_token_subject(none, a).error(), "ACCOUNT_CHANGED");
  // Two tokens without a subject name no account at all: not the same one.
  EXPECT_EQ(check_token_subject(none, none).error(), "ACCOUNT_CHANGED");

  const base::Uuid owner = *base::parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
  boost::asio::io_context io;
  // Only the access token matters to the check. The client needs an executor to be constructed,
  // but io is never run and nothing is sent.
  auto context_with = [&io](std::string access) {
    return PlatformRequestContext{{}, "", "", std::move(access), "", http::Client(io.get_executor()), nullptr, 0};
  };
  // The subject is compared as a UUID here, not as text, so capitals name the same account.
  EXPECT_TRUE(ensure_same_account(context_with(a_upper), owner));
  EXPECT_EQ(ensure_same_account(context_with(b), owner).error(), "ACCOUNT_CHANGED");
  // A missing subject and one that is no UUID both ask for a new sign-in: there is no other
  // account to report.
  EXPECT_EQ(ensure_same_account(context_with(none), owner).error(), "AUTH_REQUIRED");
  EXPECT_EQ(ensure_same_account(context_with(token({{"sub", "not-a-uuid"}})), owner).error(), "AUTH_REQUIRED");
}

// Paths are refused for their form, not for where they would end. "ai/%2e%2e/me" and "./me" would
// both resolve to a URL below the base, but a dot segment is refused wherever it stands, even when
// percent-encoded.
TEST(PlatformPaths, StayBelowTheBase) {
  // The final slash matters: relative resolution replaces what follows the last slash, so without
  // it the "v1" segment would be lost.
  boost::urls::url base("https://p.test/functions/v1/platform/v1/");
  struct Case {
    const char* path;
    const char* url;  // nullptr: refused
  };
  // Accepted paths are appended to the base with their query intact. The rest would leave the base
  // through a leading slash, another host or a scheme, or contain dot segments, or name nothing.
  const Case cases[] = {
      {"me", "https://p.test/functions/v1/platform/v1/me"},
      {"ai/actions/42/recover", "https://p.test/functions/v1/platform/v1/ai/actions/42/recover"},
      {"auth/v1/token?grant_type=refresh_token", "https://p.test/functions/v1/platform/v1/auth/v1/token?grant_type=refresh_token"},
      {"/me", nullptr},
      {"../me", nullptr},
      {"ai/../../me", nullptr},
      {"ai/%2e%2e/me", nullptr},
      {"./me", nullptr},
      {"//evil.test/me", nullptr},
      {"https://evil.test/me", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto url = resolve_platform_path(base, c.path);
    if (c.url) {
      ASSERT_TRUE(url) << c.path;
      EXPECT_EQ(url->buffer(), c.url);
    } else {
      // The message reads the URL only when the check fails, which is the case where there is one.
      ASSERT_FALSE(url) << c.path << " -> " << url->buffer();
      EXPECT_EQ(url.error(), "INVALID_PLATFORM_PATH");
    }
  }
}

}  // namespace
}  // namespace tolvek::platform

namespace tolvek::platform {
namespace {

// Authentication requests and platform requests are built by different functions: the first carry
// the publishable key and no session token, the second end with the bearer token.
TEST(AuthenticationRequests, CarryTheKeyTheBodyAndTheirOwnLimitOnly) {
  // Filled in directly, without the configuration check, so the builder is tested by itself.
  records::PlatformConfig config{boost::urls::url("https://p.test:8443/"), "sb_publishable_k",
                                 boost::urls::url("tolvek://auth/callback"), "r"};
  auto request = auth_request_builder(config, "auth/v1/token?grant_type=refresh_token",
                                      boost::json::object{{"refresh_token", "t"}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://p.test:8443/auth/v1/token?grant_type=refresh_token");
  // The whole list is compared, so an added Authorization header or a changed order would fail
  // here.
  EXPECT_EQ(request->headers, (std::vector<http::Header>{{"Content-Type", "application/json"}, {"apikey", "sb_publishable_k"}}));
  EXPECT_EQ(request->body, R"({"refresh_token":"t"})");
  EXPECT_EQ(request->timeout, std::chrono::milliseconds(20'000));
  // The same rule as for platform paths: a leading slash is refused before a request is built.
  EXPECT_EQ(auth_request_builder(config, "/auth/v1/otp", boost::json::object{}).error(), "INVALID_PLATFORM_PATH");

  boost::asio::io_context io;
  PlatformRequestContext context{boost::urls::url("https://p.test/functions/v1/platform/v1/"), "key", "region",
                                 "token", "0.3.17", http::Client(io.get_executor()), nullptr, 0};
  // A request without a body and with its own time limit of five seconds.
  PlatformRequest cancel{"DELETE", "ai/actions/1", std::nullopt, std::chrono::seconds(5)};
  // The token passed here takes the place of the one in the context, so a request can be built
  // again after a refresh from the same context: "renewed" is sent, not "token".
  auto built = platform_request_headers(context, cancel, "renewed");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->timeout, std::chrono::milliseconds(5'000));
  // Authorization is expected as the last header, hence back().
  EXPECT_EQ(built->headers.back(), (http::Header{"Authorization", "Bearer renewed"}));
  EXPECT_TRUE(built->body.empty());
}

}  // namespace
}  // namespace tolvek::platform
