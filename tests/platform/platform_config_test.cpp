/*
 * Checks how a JSON value becomes a platform config record, and how the credential namespace is
 * built from a URL and an app identifier. The tests share no state: each walks a local table of
 * inputs and attaches the input text to its failures. Parsing is checked through both the
 * resulting fields and the error text.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "platform/credentials.hpp"
#include "records/platform_config.hpp"

namespace tolvek {
namespace {

TEST(PlatformConfigRecord, ReadsObjectAndArrayForms) {
  // The array form is positional: URL, key, redirect URI, then region. The object form goes by
  // name, so region may come first and the unknown `extra` is ignored.
  for (const char* text : {
           R"({"region":"us-east-1","supabaseUrl":"https://proj.example.test","publishableKey":"pk",)"
           R"("authRedirectUri":"tolvek://auth/callback","extra":1})",
           R"(["https://proj.example.test","pk","tolvek://auth/callback","us-east-1"])",
       }) {
    auto config = records::platform_config_from_value(boost::json::parse(text));
    ASSERT_TRUE(config) << text << ": " << config.error();
    EXPECT_EQ(config->supabase_url.encoded_host(), "proj.example.test");
    EXPECT_EQ(config->publishable_key, "pk");
    EXPECT_EQ(config->auth_redirect_uri.scheme(), "tolvek");
    EXPECT_EQ(config->region, "us-east-1");
  }
}

TEST(PlatformConfigRecord, RefusesWhatItCannotUse) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Each case breaks one thing and pairs it with a fragment of the expected error, so wording
  // around that fragment may change. The three-element array lacks its last item, region, and its
  // error must contain the length 3.
  const Case cases[] = {
      {R"({"supabaseUrl":"https://p.test","publishableKey":"pk","authRedirectUri":"tolvek://auth/callback"})",
       "missing field `region`"},
      {R"({"supabaseUrl":"","publishableKey":"pk","authRedirectUri":"tolvek://auth/callback","region":"r"})",
       "supabaseUrl"},
      {R"({"supabaseUrl":"https://p.test","publishableKey":"pk","authRedirectUri":"/auth/callback","region":"r"})",
       "authRedirectUri"},
      {R"({"supabaseUrl":"https://p.test","publishableKey":null,"authRedirectUri":"tolvek://a","region":"r"})",
       "invalid type: null"},
      {R"(["https://p.test","pk","tolvek://auth/callback"])", "3"},
      {R"("https://p.test")", "struct PlatformConfig"},
  };
  for (const auto& c : cases) {
    auto config = records::platform_config_from_value(boost::json::parse(c.text));
    ASSERT_FALSE(config) << c.text;
    EXPECT_NE(config.error().find(c.error_part), std::string::npos) << c.text << " -> " << config.error();
  }
}

TEST(PlatformCredentialNamespace, IsTheIdentifierAndTheLowerCaseHostWithoutPort) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // Spelling and port must not change the namespace: `Proj.Example.TEST:8443` and
  // `proj.example.test` give the same result. A `mailto:` URL has no host, so the result ends at
  // the dot.
  const Case cases[] = {
      {"https://Proj.Example.TEST:8443/", "app.tolvek.desktop.auth.proj.example.test"},
      {"https://proj.example.test", "app.tolvek.desktop.auth.proj.example.test"},
      {"https://127.0.0.1:5000/", "app.tolvek.desktop.auth.127.0.0.1"},
      {"mailto:someone@example.test", "app.tolvek.desktop.auth."},
  };
  for (const auto& c : cases) {
    boost::urls::url url(c.url);
    EXPECT_EQ(platform::platform_credential_namespace(url, "app.tolvek.desktop"), c.expected) << c.url;
  }
}

}  // namespace
}  // namespace tolvek
