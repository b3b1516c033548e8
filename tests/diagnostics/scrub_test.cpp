#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/scrub.hpp"
#include "diagnostics/secret_patterns_data.hpp"
#include "support/paths.hpp"

namespace tolvek::diagnostics {
namespace {

namespace json = boost::json;

TEST(SensitiveKeys, ExactMatchAfterAsciiLowering) {
  struct Case {
    std::string key;
    bool sensitive;
  };
  const Case cases[] = {
      {"API_KEY", true},        {"Authorization", true},  {"apiKey", true},        {"text", true},
      {"BODY", true},           {"token", true},          {"email", true},         {"cookie", true},
      {"secret", true},         {"prompt", true},         {"answer", true},        {"content", true},
      {"password", true},       {"transcript", true},     {"access_token", true},  {"refresh_token", true},
      {"api-key", false},       {"x-api-key", false},     {"accessToken", false},  {"refreshToken", false},
      {"tokens", false},        {"user_email", false},    {"", false},             {"tokeN ", false},
      // Only A-Z are lowered: a Kelvin sign or a dotted capital I stays what it is.
      {"\xE2\x84\xAA" "ey", false},  {"\xC4\xB0tem", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_key(c.key), c.sensitive) << c.key;
}

struct TextCase {
  std::string text;
  std::string expected;
};

// With HOME unset and USERPROFILE set to C:\Users\alice.
TEST(ScrubText, ExamplesWithWindowsProfile) {
  const auto home = home_directory_prefix_from(std::nullopt, "C:\\Users\\alice");
  ASSERT_EQ(home, "C:\\Users\\alice");
  const TextCase cases[] = {
      {"Authorization: bearer eyJ.abc-1", "Authorization: [Filtered]"},
      {"/cb?code=1234&state=9", "/cb?code=[Filtered]&state=9"},
      {"/cb?key=&state=9", "/cb?key=&state=9"},
      {"C:\\Users\\alice\\Documents\\cv.pdf", "~\\Documents\\[Filtered]"},
      // Another user whose name begins with the same letters is not the home folder; the user-path
      // rule then covers the profile folder as a whole.
      {"C:\\Users\\alice2\\x", "~\\x"},
      {"/home/alice/notes", "~/notes"},
      {"x/home/alice", "x/home/alice"},
      {"see /Users/bob", "see ~"},
      {"~/OneDrive-Work/plan.docx", "~/OneDrive-Work/[Filtered]"},
      {"~/OneDrive - Work/plan.docx", "~/OneDrive - Work/plan.docx"},
      {"~/Projects/a.txt", "~/Projects/a.txt"},
      {"Bearer abc.def", "[Filtered]"},
      {"?access_token=xyz&page=2", "?access_token=[Filtered]&page=2"},
      {"open C:\\Users\\alice\\Documents\\cv.pdf failed", "open ~\\Documents\\[Filtered] failed"},
      {"D:\\Users\\bob\\x", "~\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_sensitive_text_with_home(c.text, *home), c.expected) << c.text;
}

TEST(ScrubText, CredentialsAndPaths) {
  const TextCase cases[] = {
      // The two secret-key prefixes, at a word boundary only.
      {"key sk-proj-AbC_123 used", "key [Filtered] used"},
      {"sb_secret_N7x-q2 rejected", "[Filtered] rejected"},
      {"task-abc", "task-abc"},
      {"mask-9", "mask-9"},
      // A JWT without any "Bearer" in front.
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-_9 expired", "token [Filtered] expired"},
      {"eyJ is not enough", "eyJ is not enough"},
      {"unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. end", "unsigned [Filtered] end"},
      {"id=xeyJa.b.c", "id=xeyJa.b.c"},
      // Query parameters: every credential name, both separators, up to "&" or white space.
      {"https://x/cb?token=a&refresh_token=b c", "https://x/cb?token=[Filtered]&refresh_token=[Filtered] c"},
      {"&api_key=K1&x=1", "&api_key=[Filtered]&x=1"},
      {"?ACCESS_TOKEN=abc", "?ACCESS_TOKEN=[Filtered]"},
      {"?id_token=a&client_secret=b&password=c", "?id_token=[Filtered]&client_secret=[Filtered]&password=[Filtered]"},
      {"?tokens=abc", "?tokens=abc"},
      {"code=1234", "code=1234"},
      {"BEARER\tabc-DEF.1", "[Filtered]"},
      // Unicode-aware classes: a non-ASCII letter is a word character for the bearer token and for \b.
      {"Bearer tökén rest", "[Filtered] rest"},
      {"ésk-abc", "ésk-abc"},
      // Paths: Windows profiles of any user, Unix homes after a separator character or at the start.
      {"c:/users/Bob/x", "~/x"},
      {"E:\\Documents and Settings\\carol\\a", "~\\a"},
      {"\"/home/dave/x\"", "\"~/x\""},
      {"(/Users/eve) x", "(~ x"},
      {"a.b/home/x", "a.b/home/x"},
      {"~/home/x", "~/home/x"},
      {"/homes/x", "/homes/x"},
      {"/Home/x", "/Home/x"},
      {"~\\Desktop\\secret plan.txt", "~\\Desktop\\[Filtered] plan.txt"},
      {"~/Library/Mobile Documents/com~apple/n.txt", "~/Library/Mobile Documents/[Filtered]"},
      {"~/iCloud Drive/a'b", "~/iCloud Drive/[Filtered]'b"},
      {"/home/frank/Downloads/setup.bin", "~/Downloads/[Filtered]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_sensitive_text_with_home(c.text, std::nullopt), c.expected) << c.text;
}

TEST(ScrubText, HomePrefixIsPlainCaseSensitiveText) {
  EXPECT_EQ(scrub_sensitive_text_with_home("/SRV/ALICE/x", "/srv/alice"), "/SRV/ALICE/x");
}

// The home folder counts only as a whole path component: a longer folder name that begins with it
// is someone else's.
TEST(ScrubText, HomePrefixEndsAtAPathComponentBoundary) {
  const TextCase cases[] = {
      {"/home/alicex/a", "~/a"},  // another user's home, caught by the user-path rule
      {"/srv/alice-data and /srv/alice", "/srv/alice-data and ~"},
      {"/srv/alice.old/x", "/srv/alice.old/x"},
      {"/srv/alicé/x", "/srv/alicé/x"},
      {"/srv/alice/x", "~/x"},
      {"/srv/alice", "~"},
      {"at /srv/alice.", "at ~."},
      {"(/srv/alice) \"/srv/alice\" /srv/alice: /srv/alice\\y", "(~) \"~\" ~: ~\\y"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_sensitive_text_with_home(c.text, "/srv/alice"), c.expected) << c.text;
  EXPECT_EQ(scrub_sensitive_text_with_home("/home/alicex/a and /home/alice/b", "/home/alice"), "~/a and ~/b");
  EXPECT_EQ(scrub_sensitive_text_with_home("C:\\Users\\alicex\\a", "C:\\Users\\alice"), "~\\a");
  // The prefix rule comes before the user-path rule, so a home outside /home is covered too, and a
  // folder under it is then caught by the folder rule.
  EXPECT_EQ(scrub_sensitive_text_with_home("/var/u/Pictures/me.png", "/var/u"), "~/Pictures/[Filtered]");
}

TEST(ScrubText, InvalidUtf8IsStillScrubbed) {
  const std::string text = "\xFF\xFE token ?code=42 \xC0 /home/gina/x";
  const std::string scrubbed = scrub_sensitive_text_with_home(text, std::nullopt);
  EXPECT_EQ(scrubbed.find("42"), std::string::npos) << scrubbed;
  EXPECT_EQ(scrubbed.find("gina"), std::string::npos) << scrubbed;
}

// A provider key has no prefix that the patterns know: the process tells the scrubber about it.
TEST(KnownSecrets, AreFilteredFromEveryTextWhileRemembered) {
  const std::string key = "gsk_Zq81mLw0PpYt";
  const std::string longer = key + "_extended";
  const std::string text = "401 Invalid API Key: " + longer + " and " + key;
  EXPECT_EQ(scrub_sensitive_text_with_home(text, std::nullopt), text);
  remember_secret(key);
  remember_secret(longer);
  remember_secret(key);
  remember_secret("short");  // too short to be told from ordinary words
  EXPECT_EQ(scrub_sensitive_text_with_home(text, std::nullopt), "401 Invalid API Key: [Filtered] and [Filtered]");
  EXPECT_EQ(redact_secrets("call short " + key), "call short [Filtered]");
  json::value report = json::object{{"detail", json::array{text}}};
  scrub_json_value(report);
  EXPECT_EQ(json::serialize(report), R"({"detail":["401 Invalid API Key: [Filtered] and [Filtered]"]})");

  forget_secret(longer);
  forget_secret(key);  // still remembered once
  EXPECT_EQ(redact_secrets(key), "[Filtered]");
  forget_secret(key);
  EXPECT_EQ(redact_secrets(key), key);
}

TEST(KnownSecrets, RedactionTakesTheRequestsOwnKeyAndTheCredentialPatternsButKeepsPaths) {
  const std::string key = "AIzaSyD-request-key-0001";
  EXPECT_EQ(redact_secrets("Bad key " + key + " in /home/alice/x, Bearer eyJa.b.c?token=t1&page=2", {key}),
            "Bad key [Filtered] in /home/alice/x, [Filtered]?token=[Filtered]&page=2");
  EXPECT_EQ(redact_secrets("key sk-proj-123 and " + key), "key [Filtered] and " + key);
}

TEST(HomeDirectoryPrefix, FromEnvironmentValues) {
  struct Case {
    std::optional<std::string_view> home;
    std::optional<std::string_view> profile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, "C:\\Users\\al", "C:\\Users\\al"},
      {std::nullopt, "C:\\", std::nullopt},
      {"/home/alice/", "C:\\Users\\x", "/home/alice"},
      {"/home/bob//\\", std::nullopt, "/home/bob"},
      {"/abc", std::nullopt, "/abc"},
      {"/ab/", std::nullopt, std::nullopt},
      {"/", "C:\\Users\\zed", "C:\\Users\\zed"},
      {"/home/\xFF", "D:\\Users\\ann", "D:\\Users\\ann"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home_directory_prefix_from(c.home, c.profile), c.expected)
        << (c.home ? *c.home : "(unset)") << " / " << (c.profile ? *c.profile : "(unset)");
  }
}

TEST(HomeDirectoryPrefix, ProcessPrefixComesFromHome) {
  // The tests run with a temporary HOME, which is longer than 3 bytes.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home_directory_prefix(), home_directory_prefix_from(std::string_view(home), std::nullopt));
  EXPECT_EQ(scrub_sensitive_text(std::string(home) + "/notes.txt"), "~/notes.txt");
}

TEST(ScrubJson, KeysAndValues) {
  json::value value = json::parse(R"({
    "content": {"a": 1},
    "details": {"password": 1, "name": "x", "list": ["Bearer q", 5, null, true]},
    "token": 5,
    "id": 5,
    "Authorization": null,
    "url": "/cb?code=9",
    "nested": [[{"Cookie": ["a"]}], "sk-live"]
  })");
  scrub_json_value(value);
  EXPECT_EQ(value, json::parse(R"({
    "content": "[Filtered]",
    "details": {"password": "[Filtered]", "name": "x", "list": ["[Filtered]", 5, null, true]},
    "token": "[Filtered]",
    "id": 5,
    "Authorization": "[Filtered]",
    "url": "/cb?code=[Filtered]",
    "nested": [[{"Cookie": "[Filtered]"}], "[Filtered]"]
  })"));
  // Keys and member order are kept.
  std::vector<std::string> keys;
  for (const auto& member : value.get_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "details", "token", "id", "Authorization", "url", "nested"}));
}

// The generated header carries exactly what the shared JSON file lists (the front end reads the file).
TEST(SecretPatterns, GeneratedHeaderMatchesSharedFile) {
  std::ifstream in(test::source_dir() + "/src/diagnostics/secret_patterns.json");
  ASSERT_TRUE(in) << "secret_patterns.json not found";
  std::stringstream text;
  text << in.rdbuf();
  const json::object shared = json::parse(text.str()).as_object();
  auto same = [&](std::string_view key, const auto& generated) {
    const json::array& listed = shared.at(key).as_array();
    ASSERT_EQ(listed.size(), generated.size()) << key;
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].as_string(), generated[i]) << key;
  };
  same("secretKeyPrefixes", secret_patterns::secret_key_prefixes);
  same("queryParameterNames", secret_patterns::query_parameter_names);
  same("sensitiveKeys", secret_patterns::sensitive_keys);
  EXPECT_EQ(shared.at("replacement").as_string(), filtered_text());
  EXPECT_EQ(shared.at("jwtPattern").as_string(), secret_patterns::jwt_pattern);
}

}  // namespace
}  // namespace tolvek::diagnostics
