// byok.json: load, save with the move of plain-text keys, views, preferences, the start-up repair,
// and files that were damaged or edited by hand.
#include <gtest/gtest.h>

#include "alibaba_hosts.hpp"
#include "base/fs_faulty.hpp"
#include "providers/byok_credentials.hpp"
#include "providers/endpoints.hpp"
#include "providers/provider_fixture.hpp"

namespace tolvek::providers {
namespace {

using records::AiProvider;
using test::read_text;
using test::write_text;

using test::kAlibabaBase;
using test::kUsHost;
// A fragment without braces that names this installation's credential namespace. With another
// namespace, recorded key lengths would not count.
const std::string kOurs = R"("credentialService":")" + test::kNamespace + R"(")";

// Calls the store's functions directly for what commands do not show, such as the settings in
// memory after a save.
class ByokStoreTest : public test::ProviderTest {
 protected:
  Result<StoredByokSettings> load() { return byok_store_load(app_, *store_); }
  // Takes the settings by reference because a save changes them: moved keys leave their lengths
  // behind, which the tests read afterwards.
  Status save(StoredByokSettings& settings) { return byok_store_update(app_, *store_, settings); }
};

TEST_F(ByokStoreTest, LoadGivesDefaultsAndFillsMissingProviders) {
  auto settings = load();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->credential_service, test::kNamespace);
  EXPECT_EQ(settings->active_provider, AiProvider::groq);
  // The value compared is the reasoning effort of the active model, not its name: "none" for the
  // default Groq model.
  EXPECT_EQ(byok_resolve_selected_model(app_, *store_).value(), "none");
  EXPECT_FALSE(std::filesystem::exists(path_));  // loading never writes

  write_text(path_, "{" + kOurs + R"(,"activeProvider":"openai","openai":{"selectedModel":"gpt-5"}})");
  settings = load();
  ASSERT_TRUE(settings) << settings.error();
  // Groq is missing from the file and gets its default model, while Gemini has no default and
  // stays empty.
  EXPECT_EQ(settings->groq.selected_model, "qwen/qwen3.6-27b");
  EXPECT_EQ(settings->openai.selected_model, "gpt-5");
  EXPECT_EQ(settings->gemini.selected_model, "");
  // No value is still a success: gpt-5 is selected, but no effort is set for it. A missing model
  // would be an error.
  EXPECT_EQ(byok_resolve_selected_model(app_, *store_).value(), std::nullopt);
}

TEST_F(ByokStoreTest, KeyLengthsFollowTheNamespaceLegacyKeysAndCachedModels) {
  // The length 9 and the model list describe a key in another namespace, so both are discarded.
  // The plain-text key of openai is in the file itself and still counts: four letters of two bytes
  // each give 4, not 8 and not the recorded 0.
  write_text(path_, R"({"credentialService":"other.byok","activeProvider":"groq",
    "groq":{"apiKeyLength":9,"cachedModels":["qwen/a"],"selectedModel":"qwen/a"},
    "openai":{"apiKey":"\u00e9\u00e9\u00e9\u00e9","apiKeyLength":0}})");
  auto settings = load();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->credential_service, test::kNamespace);
  EXPECT_EQ(settings->groq.api_key_length, 0u);
  EXPECT_TRUE(settings->groq.cached_models.empty());
  EXPECT_EQ(settings->openai.api_key_length, 4u);  // characters, not bytes

  write_text(path_, "{" + kOurs + R"(,"activeProvider":"groq","openrouter":{"apiKeyLength":0,"cachedModels":["a","b"]}})");
  // A recorded length of 0 next to a cached model list is read as 1, so the provider still counts
  // as having a key. The number does not come from the list, which has two entries.
  EXPECT_EQ(load()->openrouter.api_key_length, 1u);
}

TEST_F(ByokStoreTest, SaveMovesPlainTextKeysIntoTheCredentialStoreAndNeverWritesThem) {
  // Three kinds of plain-text key: one to trim ("  abc  " becomes "abc", length 3), one that is
  // blank and counts as no key, and one for a provider whose key is already in the cache.
  write_text(path_, "{" + kOurs + R"(,"activeProvider":"groq",
    "groq":{"apiKey":"  abc  ","selectedModel":"qwen/a"},
    "openai":{"apiKey":"   "},
    "gemini":{"apiKey":"legacy-gemini"}})");
  store_->put_key(AiProvider::gemini, "cached-gemini-key");
  auto settings = load();
  ASSERT_TRUE(settings);
  ASSERT_TRUE(save(*settings)) << "save";
  EXPECT_EQ(credential("groq"), "abc");
  EXPECT_EQ(store_->cached_key(AiProvider::groq), "abc");
  EXPECT_EQ(settings->groq.api_key_length, 3u);
  EXPECT_FALSE(credential("openai"));
  EXPECT_EQ(settings->openai.api_key_length, 0u);
  EXPECT_FALSE(credential("gemini"));  // the cached key wins; nothing is written for it
  // The length of "cached-gemini-key"; the text in the file, "legacy-gemini", would give 13.
  EXPECT_EQ(settings->gemini.api_key_length, 17u);

  const std::string file = read_text(path_);
  // The closing quote makes the search match the field apiKey but not apiKeyLength, which has to
  // be in the file.
  EXPECT_EQ(file.find("apiKey\""), std::string::npos) << file;
  EXPECT_EQ(file.find("abc"), std::string::npos);
  EXPECT_EQ(file.find("legacy-gemini"), std::string::npos);
  // Field order and indentation of the written file.
  std::vector<std::size_t> at;
  // The line break and two spaces match top-level fields only, so a nested field or a value with
  // the same text is not found by mistake.
  for (const char* key : {"\n  \"credentialService\"", "\n  \"activeProvider\"", "\n  \"openai\"", "\n  \"openrouter\"",
                          "\n  \"gemini\"", "\n  \"alibabaUsGlobal\"", "\n  \"groq\""})
    at.push_back(file.find(key));
  // Checked before the order, because npos is the largest value: a missing last field would still
  // look sorted.
  for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i << "\n" << file;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << file;
  EXPECT_NE(file.find("\"apiBaseUrl\": null"), std::string::npos);
  // No temporary file may remain beside byok.json once the save has finished.
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".tmp"));
}

TEST_F(ByokStoreTest, ARefusedKeyStopsTheSaveAndLeavesTheFileAsItWas) {
  const std::string original = "{" + kOurs + R"(,"activeProvider":"groq",
    "groq":{"apiKey":"groq-key"},"openai":{"apiKey":"openai-key"},"openrouter":{"apiKey":"router-key"}})";
  write_text(path_, original);
  // Keys are moved in the order groq, openai, openrouter. Refusing the second shows one key before
  // the failure and one after it.
  credentials_.refuse_write.insert("openai");
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(save(*settings).error(), "Could not save the system credential");
  // The file is written only after every key has been moved, so all the plain-text keys are still
  // there for another attempt.
  EXPECT_EQ(read_text(path_), original);
  EXPECT_EQ(store_->cached_key(AiProvider::groq), "groq-key");  // migrated before the refusal
  EXPECT_FALSE(credential("openrouter"));                        // not attempted
  // The refused key also stays in the settings in memory.
  EXPECT_TRUE(settings->openai.api_key.has_value());
}

TEST_F(ByokStoreTest, DamagedOrHostileFilesAreRefusedKeptAndNotQuoted) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_prefix;
  };
  // Valid JSON with more than 5 MiB of spaces inside an empty list, so its size is the only reason
  // to refuse it.
  const std::string huge = "{" + kOurs + R"(,"activeProvider":"groq","groq":{"cachedModels":[)" +
                           std::string(5 * 1024 * 1024, ' ') + "]}}";
  // In three cases a key stands where a provider name, a number or a list belongs. A parser that
  // quotes the value it rejects would carry the key into the error text.
  const Case cases[] = {
      {"not JSON", "{not json", "Could not read local BYOK settings: "},
      {"truncated", "{" + kOurs + R"(,"activeProvider":"groq","groq":{"selectedModel":"qw)",
       "Could not read local BYOK settings: "},
      {"key as the provider", "{" + kOurs + R"(,"activeProvider":"sk-live-LEAKED-1"})",
       "Could not read local BYOK settings: "},
      {"key as a length", "{" + kOurs + R"(,"activeProvider":"groq","groq":{"apiKeyLength":"sk-live-LEAKED-1"}})",
       "Could not read local BYOK settings: "},
      {"key as the model list", "{" + kOurs + R"(,"activeProvider":"groq","groq":{"cachedModels":"sk-live-LEAKED-1"}})",
       "Could not read local BYOK settings: "},
      {"huge", huge, "Could not read local BYOK settings: the file is larger than"},
  };
  // Captures until finish() below, so it also covers the requests made with real-looking keys
  // after the loop.
  test::StderrCapture log;
  for (const auto& c : cases) {
    write_text(path_, c.text);
    auto settings = load();
    ASSERT_FALSE(settings) << c.name;
    EXPECT_TRUE(settings.error().starts_with(c.error_prefix)) << c.name << ": " << settings.error();
    EXPECT_EQ(settings.error().find("LEAKED"), std::string::npos) << c.name << ": " << settings.error();
    // Commands answer the same error and leave the file alone.
    EXPECT_EQ(error_of(call("byok_select_provider", boost::json::object{{"provider", "openai"}})), settings.error());
    EXPECT_EQ(resolve_request_target(app_).error(), settings.error());
    // Compared after the load, a command that would normally save, and a request, so none of them
    // may replace a damaged file with defaults.
    EXPECT_EQ(read_text(path_), c.text) << c.name;
  }
  // A key pasted into the API base of a provider that has none is never a request address.
  write_text(path_, "{" + kOurs + R"(,"activeProvider":"groq","groq":{"apiBaseUrl":"https://attacker.example/v1",
    "selectedModel":"qwen/qwen3.6-27b"}})");
  set_credential("groq", "gsk-real");
  auto target = resolve_request_target(app_);
  ASSERT_TRUE(target) << target.error();
  // The base in the file is ignored for Groq, and the endpoint is built from the configured host.
  EXPECT_FALSE(target->target.api_base_url);
  EXPECT_EQ(target->endpoint, server_.base_url() + "/openai/v1/chat/completions");
  // An Alibaba Cloud base on another host is refused for requests.
  write_text(path_, "{" + kOurs + R"(,"activeProvider":"alibaba","alibabaUsGlobal":{"selectedModel":"qwen-plus",
    "apiBaseUrl":"https://ws-1.attacker.example/compatible-mode/v1"}})");
  set_credential("alibaba-us-global", "ali-real");
  // The base is checked again when a request is prepared, since a file edited by hand never passed
  // through a command.
  EXPECT_EQ(resolve_request_target(app_).error(), "Use the US (Virginia) API Host from Alibaba Cloud");
  const std::string logged = log.finish();
  EXPECT_EQ(logged.find("LEAKED"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("gsk-real"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("ali-real"), std::string::npos) << logged;
}

// Gives the store a file system that can be told to fail. write_text and read_text do not go
// through it, so the test still sees what is really on disk.
class FaultyStatTest : public test::ProviderTest {
 protected:
  FaultyStatTest() : test::ProviderTest(false, faulty_) {}
  base::FaultyFileSystem faulty_;
};

TEST_F(FaultyStatTest, OnlyANotFoundFileCountsAsMissing) {
  const std::string original = "{" + kOurs + R"(,"activeProvider":"openai"})";
  write_text(path_, original);
  // The file exists but cannot be examined. If that counted as missing, loading would give
  // defaults and the next save would overwrite the user's settings.
  faulty_.fail_always(base::FsOp::stat, EACCES);
  auto settings = byok_store_load(app_, *store_);
  ASSERT_FALSE(settings);
  EXPECT_NE(settings.error().find("Permission denied"), std::string::npos) << settings.error();
  EXPECT_FALSE(call("byok_select_provider", boost::json::object{{"provider", "gemini"}}).ok);
  faulty_.clear();
  EXPECT_EQ(read_text(path_), original);
}

TEST_F(ByokStoreTest, ViewsAndReadiness) {
  // Alibaba has a key length and a model but a blank API base, which is enough to make it not
  // ready. Gemini's base is trimmed for the view and is not needed for readiness.
  write_text(path_, "{" + kOurs + R"(,"activeProvider":"alibaba",
    "alibabaUsGlobal":{"apiKeyLength":5,"selectedModel":"qwen-plus","apiBaseUrl":"   "},
    "openai":{"apiKey":"  ","selectedModel":"gpt-5"},
    "gemini":{"apiKeyLength":5,"selectedModel":"gemini-x","apiBaseUrl":"  https://x  "}})");
  auto views = byok_provider_view_list(*load());
  ASSERT_EQ(views.size(), 5u);
  EXPECT_EQ(views[4].id, AiProvider::alibaba);
  EXPECT_FALSE(views[4].ready);  // blank API base
  EXPECT_FALSE(views[4].api_base_url);
  EXPECT_TRUE(views[3].ready);
  EXPECT_EQ(views[3].api_base_url, "https://x");

  auto settings = load();
  // Changed in memory only: the views are computed from the settings passed in, without reading
  // the file again.
  settings->alibaba_us_global.api_base_url = kAlibabaBase;
  EXPECT_TRUE(byok_provider_view_list(*settings)[4].ready);
  // A blank plain-text key with no recorded length is no key.
  settings->openai.api_key = "  ";
  settings->openai.api_key_length = 0;
  EXPECT_FALSE(byok_provider_view_list(*settings)[1].api_key_configured);
}

TEST_F(ByokStoreTest, ApplyingPreferencesAndTheActiveModelsEffort) {
  auto settings = *load();
  settings.groq.selected_model = "";
  ASSERT_TRUE(save(settings));
  // An empty model name is an error that names the provider to set up, unlike a model without an
  // effort.
  EXPECT_EQ(byok_resolve_selected_model(app_, *store_).error(), "Choose a Groq model in Settings → BYOK");
  settings.groq.selected_model = "openai/gpt-oss-20b";
  ASSERT_TRUE(save(settings));
  // The effort follows the model: "medium" for this one, "none" for the default model in the first
  // test.
  EXPECT_EQ(byok_resolve_selected_model(app_, *store_).value(), "medium");

  // A document keeps what it does not name and replaces what it does.
  settings.openai.reasoning_efforts = {{"a", "b"}};
  // openai is named without efforts, so its earlier {"a", "b"} is cleared and not merged. groq is
  // not named and keeps its model.
  ASSERT_TRUE(byok_apply_platform_preferences(
      settings, boost::json::parse(R"({"activeProvider":"openai","providers":{"openai":{"selectedModel":"gpt-5"}}})")));
  EXPECT_EQ(settings.active_provider, AiProvider::openai);
  EXPECT_EQ(settings.openai.selected_model, "gpt-5");
  EXPECT_TRUE(settings.openai.reasoning_efforts.empty());
  EXPECT_EQ(settings.groq.selected_model, "openai/gpt-oss-20b");
  // Applying our own document changes nothing.
  auto copy = settings;
  // Since a named provider is replaced, our own document has to carry every preference, or
  // applying it would clear what it leaves out.
  ASSERT_TRUE(byok_apply_platform_preferences(copy, boost::json::value(byok_preferences_document(settings))));
  EXPECT_EQ(copy, settings);
}

TEST_F(ByokStoreTest, ReleaseSnapshotAnswersDebugOnlyAfterReadingTheFile) {
  set_byok_debug_build_for_testing(false);
  EXPECT_EQ(byok_settings_snapshot(app_, *store_).error(), "BYOK_DEBUG_ONLY");
  write_text(path_, "{" + kOurs + R"(,"activeProvider":"groq"})");
  EXPECT_EQ(byok_settings_snapshot(app_, *store_).error(), "BYOK_DEBUG_ONLY");
  // A damaged file gives the read error and not BYOK_DEBUG_ONLY, which shows that the file is read
  // before the build mode is checked.
  write_text(path_, "[[[");
  EXPECT_TRUE(byok_settings_snapshot(app_, *store_).error().starts_with("Could not read local BYOK settings: "));
}

TEST_F(ByokStoreTest, RemovingAllKeysStopsAtTheFirstRefusal) {
  // Nothing has been stored yet, and having nothing to remove is a success.
  EXPECT_TRUE(byok_remove_all_credentials(test::kIdentifier));
  for (const char* name : {"groq", "openai", "openrouter", "gemini", "alibaba-us-global"}) set_credential(name, "k");
  // Entries are removed in the order of the list above. The refusal at the third leaves the first
  // two gone and the last three in place.
  credentials_.refuse_remove.insert("openrouter");
  EXPECT_EQ(byok_remove_all_credentials(test::kIdentifier).error(), "Could not remove the system credential");
  EXPECT_FALSE(credential("groq"));
  EXPECT_FALSE(credential("openai"));
  EXPECT_TRUE(credential("openrouter"));
  EXPECT_TRUE(credential("gemini"));
  EXPECT_TRUE(credential("alibaba-us-global"));
}

TEST_F(ByokStoreTest, StartUpRepairMovesOrDropsPlainTextKeysAndLogsNoKey) {
  // Used twice: here the key can be moved, and near the end the credential store refuses it.
  const std::string with_key = "{" + kOurs + R"(,"activeProvider":"groq","openai":{"apiKey":"sk-PLAIN-123"}})";
  // Debug build: the key goes to the credential store.
  write_text(path_, with_key);
  ASSERT_TRUE(byok_migrate_legacy_keys_at_startup(app_, *store_));
  EXPECT_EQ(credential("openai"), "sk-PLAIN-123");
  EXPECT_EQ(read_text(path_).find("sk-PLAIN-123"), std::string::npos);
  // "sk-PLAIN-123" has 12 characters; after the move the length is all that the file still says
  // about the key.
  EXPECT_EQ(load()->openai.api_key_length, 12u);
  // A file without plain-text keys is not rewritten.
  const std::string clean = read_text(path_);
  ASSERT_TRUE(byok_migrate_legacy_keys_at_startup(app_, *store_));
  EXPECT_EQ(read_text(path_), clean);

  // Release build: the key is dropped, not stored anywhere.
  set_byok_debug_build_for_testing(false);
  write_text(path_, "{" + kOurs + R"(,"activeProvider":"groq","gemini":{"apiKey":"AIza-PLAIN-456","cachedModels":["g"]}})");
  ASSERT_TRUE(byok_migrate_legacy_keys_at_startup(app_, *store_));
  EXPECT_FALSE(credential("gemini"));
  EXPECT_EQ(read_text(path_).find("AIza-PLAIN-456"), std::string::npos);
  EXPECT_EQ(load()->gemini.api_key_length, 0u);

  // The start-up path of the program: a refused key and a hostile file are logged without the key.
  set_byok_debug_build_for_testing(true);
  // The two texts fail at different points: the first loads but its key is refused by the
  // credential store, the second cannot be loaded because of its provider name.
  credentials_.refuse_write.insert("openai");
  for (const std::string& text :
       {with_key, "{" + kOurs + R"(,"activeProvider":"sk-PLAIN-123","openai":{"apiKey":"sk-PLAIN-123"}})"}) {
    write_text(path_, text);
    test::StderrCapture capture;
    {
      // A second App with the same identifier works on the same byok.json. Joining its blocking
      // pool waits for the start-up task, so the log is complete before the capture ends.
      desktop::App other(test::context_with_identifier(), desktop::AppOptions{false, 2});
      start_byok_store(other);
      other.blocking().join();
    }
    const std::string log = capture.finish();
    EXPECT_NE(log.find("Could not move plain-text provider keys out of byok.json"), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-PLAIN-123"), std::string::npos) << log;
    // A failed move leaves the file as it was, so the key is not lost and a later start can try
    // again.
    EXPECT_EQ(read_text(path_), text);
  }
}

}  // namespace
}  // namespace tolvek::providers
