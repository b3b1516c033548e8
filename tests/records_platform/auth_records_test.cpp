// Session answers, users and identities, the deep-link list and the back-end switch.
#include <gtest/gtest.h>

#include <string>

#include "json/value_reader.hpp"
#include "records/platform_auth.hpp"

namespace tolvek::records {
namespace {

// Checks how sign-in answers, account users, identities, deep links and the back-end choice are
// read from JSON and written for the caller. Accepted input is compared as whole records or exact
// text, while refused input is mostly matched on a fragment of its error. This constant is the
// lower-case form that the upper-case and braced spellings of the same id must come back to.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(TokenResponseRecord, ReadsWhatTheServiceSendsAndRefusesTheRest) {
  const std::string user = R"({"id":"abc","email":"a@b.c"})";
  // `expires_at` is not part of the record, so its exponent form does no harm, whereas
  // `expires_in` must be a plain integer. Blanks on both sides are allowed.
  auto read = token_response_parse(R"( {"access_token":"at","refresh_token":"rt","expires_in":3600,"token_type":"bearer",)"
                                   R"("expires_at":17e8,"user":)" + user + "} ");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (TokenResponse{"at", "rt", 3600, {"abc", "a@b.c"}}));  // a user id need not be a UUID here
  EXPECT_FALSE(account_user_uuid(read->user));

  // In the array form position replaces the key: access token, refresh token, lifetime, user. A
  // null address reads as none.
  auto array = token_response_parse(R"(["at","rt",1,{"id":"u","email":null}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->user, (AccountUser{"u", std::nullopt}));

  // Each row pairs a text with part of its error. 3600.0 is the wrong type because it is not an
  // integer, while -1 is an integer outside the allowed range and so a wrong value. A fifth array
  // element counts as trailing characters.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.0,"user":{"id":"u"}})", "invalid type"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-1,"user":{"id":"u"}})", "invalid value"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600","user":{"id":"u"}})", "invalid type"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1})", "missing field `user`"},
      {R"({"access_token":null,"refresh_token":"r","expires_in":1,"user":{"id":"u"}})", "invalid type: null"},
      {R"({"access_token":"a","access_token":"a","refresh_token":"r","expires_in":1,"user":{"id":"u"}})",
       "duplicate field `access_token`"},
      {R"(["a","r",1,{"id":"u"},5])", "trailing characters"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"id":"u"}} x)", "trailing characters"},
  };
  for (const auto& [text, fragment] : refused) {
    auto result = token_response_parse(text);
    ASSERT_FALSE(result) << text;
    EXPECT_NE(result.error().find(fragment), std::string::npos) << text << " -> " << result.error();
  }
}

TEST(AccountUserRecord, AlwaysWritesTheAddressKey) {
  EXPECT_EQ(account_user_to_json_text({"abc", std::nullopt}), R"({"id":"abc","email":null})");
  EXPECT_EQ(account_user_to_json_text({"x", "a@b"}), R"({"id":"x","email":"a@b"})");
  EXPECT_EQ(json::serialize(account_user_response({"abc", std::nullopt})), R"({"id":"abc","email":null})");
  // The address key may be missing on reading, although it is written every time. The upper-case
  // id turns into the lower-case form once converted to a UUID.
  auto user = account_user_parse(std::string(R"({"id":")") + "0F8FAD5B-D9CB-469F-A165-70867728950E" + R"("})");
  ASSERT_TRUE(user);
  EXPECT_EQ(base::to_string(account_user_uuid(*user).value()), kUuid);
}

TEST(AuthUserRecord, IdentitiesBecomeASortedProviderList) {
  // This reader takes a parsed value, so the helper parses first. Errors in the returned result
  // come from the record reader, not from JSON syntax.
  auto parse = [](std::string_view text) { return auth_user_from_value(json::parse(text).value()); };
  // Three identities (google, email, google) must shrink to email and google, sorted and without
  // the repeat. The empty `new_email` must become none, so that no pending change is shown.
  auto user = parse(std::string(R"({"id":"{)") + "0F8FAD5B-D9CB-469F-A165-70867728950E" +
                    R"(}","email":"a@b","new_email":"","phone":"1","user_metadata":{"x":[1]},)"
                    R"("identities":[{"provider":"google","id":"1"},{"provider":"email"},{"provider":"google"}]})");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(base::to_string(user->id), kUuid);
  const IdentityStatus status = identity_status(*user);
  EXPECT_EQ(status, (IdentityStatus{"a@b", std::nullopt, {"email", "google"}}));
  EXPECT_EQ(auth_user_summary_to_json(status), R"({"email":"a@b","pending_email":null,"providers":["email","google"]})");
  EXPECT_EQ(auth_user_summary_to_json(identity_status(parse(std::string(R"({"id":")") + kUuid + R"("})").value())),
            R"({"email":null,"pending_email":null,"providers":[]})");
  EXPECT_EQ(identity_status(parse(std::string(R"({"id":")") + kUuid + R"(","new_email":"n@b"})").value()).pending_email,
            "n@b");
  // The array form may leave out the identities, nothing else.
  EXPECT_TRUE(parse(std::string(R"([")") + kUuid + R"(",null,null])"));
  // Three elements pass and two fail, yet the message names 4, the full count of the struct.
  EXPECT_EQ(parse(std::string(R"([")") + kUuid + R"(",null])").error(),
            "invalid length 2, expected struct AuthUser with 4 elements");

  // Here the id must be a UUID, so "abc" fails although the token answer accepts it. `identities`
  // may be left out but not be null.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":"abc"})", "UUID parsing failed: "},
      {std::string(R"({"id":")") + kUuid + R"(","identities":null})", "invalid type: null"},
      {std::string(R"({"id":")") + kUuid + R"(","identities":[{"id":"x"}]})", "missing field `provider`"},
      {R"({"email":"a"})", "missing field `id`"},
      {R"("x")", "expected struct AuthUser"},
  };
  for (const auto& [text, fragment] : refused) {
    auto result = parse(text);
    ASSERT_FALSE(result) << text;
    EXPECT_NE(result.error().find(fragment), std::string::npos) << text << " -> " << result.error();
  }
}

TEST(AccountPayloads, NullMeansNone) {
  EXPECT_EQ(json::serialize(account_user_id_response(std::nullopt)), "null");
  EXPECT_EQ(json::serialize(account_user_id_response(base::parse_uuid(kUuid).value())), std::string("\"") + kUuid + "\"");
  // The cached value passes through whole, including keys such as `extra`.
  const auto cached = json::parse(R"({"profile":{"user_id":"u"},"extra":[1,2]})").value();
  EXPECT_EQ(account_optional_response(cached), cached);
  EXPECT_TRUE(account_optional_response(std::nullopt).is_null());
  // The payload is itself JSON text, so the code arrives with its quotes.
  EXPECT_EQ(account_error_payload("LOGIN_CANCELLED"), R"("LOGIN_CANCELLED")");
}

TEST(DeepLinkList, IsReadAsAWhole) {
  // The scheme is not filtered at this stage: the https entry is accepted beside the tolvek one,
  // and callers must check it themselves.
  auto links = deep_link_urls_parse(R"(["tolvek://auth/callback?code=1","https://example.test/x"])");
  ASSERT_TRUE(links) << links.error();
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].scheme(), "tolvek");
  EXPECT_TRUE(deep_link_urls_parse("[]").value().empty());
  // One bad entry fails the list, even after a good first one. Empty text is an error, unlike the
  // empty list `[]`.
  for (std::string_view bad : {R"(["tolvek://a","auth/callback"])", R"(["x:/a",1])", R"({"a":1})", "", "null"}) {
    EXPECT_FALSE(deep_link_urls_parse(bad)) << bad;
  }
}

TEST(BackendSwitch, NamesAndStatus) {
  auto arg = [](std::string_view text) {
    auto payload = json::parse(text).value();
    return platform_backend_command_arg("debug_backend_switch", json::CommandPayload::of(payload));
  };
  EXPECT_EQ(arg(R"({"backend":"local"})").value(), Backend::local);
  // A variant may also be given as an object with one member whose value is null.
  EXPECT_EQ(arg(R"({"backend":{"production":null}})").value(), Backend::production);
  // Variant names are case-sensitive, and the error carries both the argument and the command
  // name.
  EXPECT_EQ(arg(R"({"backend":"Local"})").error(),
            "invalid args `backend` for command `debug_backend_switch`: unknown variant `Local`, expected "
            "`production` or `local`");
  EXPECT_EQ(json::serialize(backend_status_response(BackendStatus{Backend::local, true, true})),
            R"({"selected":"local","local_available":true,"local_active":true})");
  EXPECT_TRUE(backend_status_response(std::nullopt).is_null());
}

}  // namespace
}  // namespace tolvek::records
