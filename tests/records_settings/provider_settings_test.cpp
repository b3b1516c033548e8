/*
 * Covers the stored provider settings, the preferences that reuse them and the compact views for
 * output. Settings are read from text and written indented, preferences are read from a parsed
 * value, and views are only written. One rule runs through several tests: an API key found in the
 * input is read into the record, but must not show up in the written text or in the errors
 * provoked here. The rest pins defaults, key order and message wording, so a change of layout
 * shows up as a text difference.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/provider_settings.hpp"

namespace tolvek::records {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The failure tests search for the first characters, `sk-live`, rather than the whole constant, so
// a key that is cut short in a message is still noticed. Change both together.
constexpr std::string_view kSecret = "sk-live-0123456789abcdef";

TEST(StoredByokSettings, DefaultsAndLayout) {
  // White space after the document is allowed; other trailing text is an error, as the failure
  // table shows.
  for (std::string_view empty : {"{}", "[]", "{}  \n\t"}) {
    auto settings = stored_byok_settings_parse(empty);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(*settings, StoredByokSettings{});
    // A missing groq section comes with a model already selected, whereas the other providers
    // start from a plain default record.
    EXPECT_EQ(settings->groq.selected_model, "qwen/qwen3.6-27b");
    EXPECT_EQ(settings->openai, StoredProviderSettings{});
    EXPECT_EQ(settings->active_provider, AiProvider::groq);
  }
  // The indentation is that of a section one level deep, so this text fits only inside the full
  // settings object. It serves four providers; groq is spelled out because its model differs.
  const std::string provider_empty =
      "{\n    \"apiBaseUrl\": null,\n    \"apiKeyLength\": 0,\n    \"cachedModels\": [],\n"
      "    \"reasoningEfforts\": {},\n    \"selectedModel\": \"\"\n  }";
  // The key order is part of the expectation and matches the array form, where the third element
  // is `openai`.
  EXPECT_EQ(stored_byok_settings_to_json_pretty(StoredByokSettings{}),
            "{\n  \"credentialService\": null,\n  \"activeProvider\": \"groq\",\n  \"openai\": " + provider_empty +
                ",\n  \"openrouter\": " + provider_empty + ",\n  \"gemini\": " + provider_empty +
                ",\n  \"alibabaUsGlobal\": " + provider_empty +
                ",\n  \"groq\": {\n    \"apiBaseUrl\": null,\n    \"apiKeyLength\": 0,\n    \"cachedModels\": [],\n"
                "    \"reasoningEfforts\": {},\n    \"selectedModel\": \"qwen/qwen3.6-27b\"\n  }\n}");
}

TEST(StoredByokSettings, ReadRules) {
  // The preset model belongs to a missing section, not to a missing field. Once `groq` is present,
  // an absent `selectedModel` reads as empty.
  auto groq = stored_byok_settings_parse(R"({"groq":{"apiKeyLength":3}})").value();
  EXPECT_EQ(groq.groq.selected_model, "");
  EXPECT_EQ(groq.groq.api_key_length, 3u);

  // `alibaba` is a provider name but not a section key, so the section under it is skipped and not
  // written back. Inside `reasoningEfforts` a repeated key is allowed and the last one wins: `z`
  // goes from `high` to `none`. Repeated record fields, by contrast, are errors.
  auto read = stored_byok_settings_parse(
                  R"({"credentialService":null,"alibaba":{"selectedModel":"x"},"activeProvider":{"alibaba":null},)"
                  R"("alibabaUsGlobal":{"apiBaseUrl":"https://dashscope-us.example","reasoningEfforts":)"
                  R"({"z":"high","a":"low","z":"none"},"cachedModels":["m1","m2"]},)"
                  R"("openai":{"apiKeyLength":18446744073709551615}})")
                  .value();
  EXPECT_EQ(read.credential_service, std::nullopt);
  EXPECT_EQ(read.active_provider, AiProvider::alibaba);
  EXPECT_EQ(read.alibaba_us_global.reasoning_efforts,
            (std::map<std::string, std::string>{{"a", "low"}, {"z", "none"}}));
  EXPECT_EQ(read.openai.api_key_length, 18446744073709551615ull);
  // Compares addresses, so the lookup must return a reference into the record and not a copy; it
  // also ties the name `alibaba` to the `alibabaUsGlobal` section.
  EXPECT_EQ(&provider_settings(read, AiProvider::alibaba), &read.alibaba_us_global);
  std::string text = stored_byok_settings_to_json_pretty(read);
  // The map is sorted, so `a` is written before `z` although the input had them the other way
  // round.
  EXPECT_THAT(text, HasSubstr("\"reasoningEfforts\": {\n      \"a\": \"low\",\n      \"z\": \"none\"\n    }"));
  EXPECT_EQ(text.find("\"alibaba\":"), std::string::npos);
  EXPECT_EQ(stored_byok_settings_parse(text).value(), read);

  // Sections after the third element are absent, so groq gets its full default including the
  // model, unlike the partial section at the start of this test.
  auto three = stored_byok_settings_parse(R"(["svc","openai",{"selectedModel":"gpt"}])").value();
  EXPECT_EQ(three.credential_service, "svc");
  EXPECT_EQ(three.active_provider, AiProvider::openai);
  EXPECT_EQ(three.openai.selected_model, "gpt");
  EXPECT_EQ(three.groq, byok_default_provider_settings());

  // The array has six places against five written keys, because `apiKey` is readable too but left
  // out on writing. The length stands third.
  auto array_provider = stored_provider_settings_from_value(boost::json::parse(R"([null,null,2,["a"],{},"m"])")).value();
  EXPECT_EQ(array_provider.api_key_length, 2u);
  EXPECT_EQ(array_provider.selected_model, "m");
}

TEST(StoredByokSettings, LegacyKeyIsReadButNeverWritten) {
  // Doubled braces stand for single ones in fmt. The length of 0 beside a real key is accepted as
  // it is; the reader does not compute one from the other.
  auto read = stored_byok_settings_parse(fmt::format(R"({{"openai":{{"apiKey":"{}","apiKeyLength":0}}}})", kSecret));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->openai.api_key, kSecret);
  EXPECT_TRUE(has_legacy_api_key(*read));
  std::string text = stored_byok_settings_to_json_pretty(*read);
  // The closing quote in the search keeps `apiKeyLength`, which is written, from matching.
  EXPECT_EQ(text.find("apiKey\""), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  // Writing drops the key for good, so code that still needs it must take it from the record
  // before the file is replaced.
  auto again = stored_byok_settings_parse(text).value();
  EXPECT_EQ(again.openai.api_key, std::nullopt);
  EXPECT_FALSE(has_legacy_api_key(again));
}

TEST(StoredByokSettings, Failures) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // `credentialService` counts as repeated even when its first value was null, so seeing a key is
  // tracked apart from its value. An unknown `activeProvider` is reported without the name found,
  // unlike the plain enum error. The array form has seven places, and an eighth element fails
  // whether the first is null or a string.
  const Case cases[] = {
      {R"({"openai":null})", "invalid type: null, expected struct StoredProviderSettings"},
      {R"({"openai":{"apiKeyLength":-1}})", "invalid value: integer `-1`"},
      {R"({"openai":{"apiKeyLength":1.5}})", "invalid type: floating point `1.5`"},
      {R"({"openai":{"apiKeyLength":null}})", "invalid type: null"},
      {R"({"activeProvider":"groq","activeProvider":"groq"})", "duplicate field `activeProvider`"},
      {R"({"credentialService":null,"credentialService":"x"})", "duplicate field `credentialService`"},
      {R"({"activeProvider":"alibabaUsGlobal"})",
       "unknown variant, expected one of `groq`, `openai`, `openrouter`, `gemini`, `alibaba`"},
      {R"([null,"groq",{},{},{},{},{},1])", "trailing characters"},
      {R"(["x","groq",{},{},{},{},{},1])", "trailing characters"},
      {"null", "invalid type: null, expected struct StoredByokSettings"},
      {"{} x", "trailing characters"},
      {R"({"groq":{"cachedModels":"m"}})", "invalid type: a string, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(stored_byok_settings_parse(c.text).error(), HasSubstr(c.expected)) << c.text;
  }
  EXPECT_EQ(stored_provider_settings_from_value(boost::json::parse("[null,null,0,[],{},\"\",1]")).error(),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(stored_provider_settings_from_value(boost::json::parse("true")).error(),
            "invalid type: boolean `true`, expected struct StoredProviderSettings");
}

TEST(StoredByokSettings, FailuresNeverQuoteAKey) {
  // Puts the key where a number, a provider name, an array or a section belongs, since error
  // messages tend to quote what they found. The fifth text adds an escaped quote and backslashes,
  // so a redaction that looks for the next quote mark would stop too early.
  const std::string texts[] = {
      fmt::format(R"({{"openai":{{"apiKeyLength":"{}"}}}})", kSecret),
      fmt::format(R"({{"activeProvider":"{}"}})", kSecret),
      fmt::format(R"({{"activeProvider":{{"{}":null}}}})", kSecret),
      fmt::format(R"({{"groq":{{"selectedModel":["{}"]}}}})", kSecret),
      fmt::format(R"({{"groq":{{"cachedModels":"{}\"quoted\\\\"}}}})", kSecret),
      fmt::format(R"({{"gemini":"{}"}})", kSecret),
  };
  for (const auto& text : texts) {
    auto read = stored_byok_settings_parse(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_THAT(read.error(), Not(HasSubstr("sk-live"))) << read.error();
  }
  // Preferences come from a parsed value and so build their messages on another path, which needs
  // its own check.
  const std::string preference_texts[] = {
      fmt::format(R"({{"activeProvider":"{}","providers":{{}}}})", kSecret),
      fmt::format(R"({{"activeProvider":"groq","providers":{{"groq":{{"apiKeyLength":"{}"}}}}}})", kSecret),
      fmt::format(R"({{"activeProvider":"groq","providers":{{"groq":"{}"}}}})", kSecret),
  };
  for (const auto& text : preference_texts) {
    auto read = byok_preferences_from_value(boost::json::parse(text));
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_THAT(read.error(), Not(HasSubstr("sk-live"))) << read.error();
  }
  // The found string is `"a\"b"` with an escaped quote inside. The whole of it becomes `a string`,
  // while the expectation and the position stay for whoever reads the error.
  EXPECT_EQ(redact_found_text("invalid type: string \"a\\\"b\", expected u64 at line 1 column 5"),
            "invalid type: a string, expected u64 at line 1 column 5");
}

// ---- preferences and views --------------------------------------------------------------------

Result<Preferences> preferences(std::string_view text) { return byok_preferences_from_value(boost::json::parse(text)); }

TEST(Preferences, Reads) {
  auto empty = preferences(R"({"activeProvider":"gemini","providers":{}})").value();
  EXPECT_EQ(empty.active_provider, AiProvider::gemini);
  EXPECT_TRUE(empty.providers.empty());

  // The providers map takes free text as keys: `alibaba-us-global` is accepted although the enum
  // has no such name, and it must be looked up in the same spelling.
  auto full = preferences(fmt::format(
                              R"({{"activeProvider":"groq","providers":{{"groq":{{"selectedModel":"m",)"
                              R"("apiBaseUrl":null,"reasoningEfforts":{{"m":"low"}}}},"alibaba-us-global":{{}},)"
                              R"("openai":{{"apiKey":"{}"}}}}}})",
                              kSecret))
                  .value();
  EXPECT_EQ(full.providers.at("groq").selected_model, "m");
  EXPECT_EQ(full.providers.at("groq").reasoning_efforts.at("m"), "low");
  EXPECT_EQ(full.providers.at("alibaba-us-global"), StoredProviderSettings{});
  EXPECT_EQ(full.providers.at("openai").api_key, kSecret);
  // The length stays 0 although a key was read, so it says nothing about whether `api_key` is set.
  EXPECT_EQ(full.providers.at("openai").api_key_length, 0u);

  EXPECT_EQ(preferences(R"(["openai",{}])").value().active_provider, AiProvider::openai);
}

// Unlike the stored settings, preferences have no optional top-level field: both `activeProvider`
// and `providers` must be given, in either form.
TEST(Preferences, Failures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // With nothing to default, the reported length is the real one: 0 for `[]` and 1 for `["groq"]`.
  const Case cases[] = {
      {R"({"providers":{}})", "missing field `activeProvider`"},
      {R"({"activeProvider":"groq"})", "missing field `providers`"},
      {R"(["groq"])", "invalid length 1, expected struct Preferences with 2 elements"},
      {"[]", "invalid length 0, expected struct Preferences with 2 elements"},
      {R"(["groq",{},1])", "invalid length 3, expected fewer elements in array"},
      {R"({"activeProvider":"groq","providers":null})", "invalid type: null, expected a map"},
      {R"({"activeProvider":"groq","providers":[]})", "invalid type: sequence, expected a map"},
      {R"({"activeProvider":"groq","providers":{"groq":null}})",
       "invalid type: null, expected struct StoredProviderSettings"},
      {"5", "invalid type: integer `5`, expected struct Preferences"},
  };
  for (const auto& c : cases) EXPECT_EQ(preferences(c.text).error(), c.expected) << c.text;
}

TEST(ProviderViews, CompactForms) {
  ProviderSettingsView groq;
  groq.api_key_configured = true;
  groq.api_key_length = 12;
  groq.cached_models = {"a", "b"};
  groq.ready = true;
  groq.reasoning_effort = "none";
  // The spaces around the model name must survive: the view writes the name as given and does not
  // trim it.
  groq.selected_model = " qwen/qwen3.6-27b ";
  groq.supported_reasoning_efforts = {"none", "default"};
  ProviderSettingsView alibaba;
  alibaba.id = AiProvider::alibaba;
  EXPECT_EQ(provider_settings_view_to_json(alibaba),
            R"({"apiBaseUrl":null,"apiKeyConfigured":false,"apiKeyLength":0,"cachedModels":[],"id":"alibaba",)"
            R"("ready":false,"reasoningEffort":null,"selectedModel":"","supportedReasoningEfforts":[]})");
  // Writing the complete settings returns a result that has to be checked, while a single view
  // comes back as a plain string.
  auto body = byok_settings_to_json({AiProvider::openrouter, {groq, alibaba}});
  ASSERT_TRUE(body.has_value());
  // Groq is written out literally and the second entry reuses the single-view writer, so an entry
  // in the list must have the same bytes as a view on its own.
  EXPECT_EQ(*body, R"({"activeProvider":"openrouter","providers":[{"apiBaseUrl":null,"apiKeyConfigured":true,)"
                   R"("apiKeyLength":12,"cachedModels":["a","b"],"id":"groq","ready":true,"reasoningEffort":"none",)"
                   R"("selectedModel":" qwen/qwen3.6-27b ","supportedReasoningEfforts":["none","default"]},)" +
                       provider_settings_view_to_json(alibaba) + "]}");
  EXPECT_EQ(byok_settings_to_json({}).value(), R"({"activeProvider":"groq","providers":[]})");
}

}  // namespace
}  // namespace tolvek::records
