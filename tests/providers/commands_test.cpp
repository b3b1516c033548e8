// The provider commands through the real dispatcher, with byok.json in the test's own data
// directory, a fake platform and a scripted credential store.
#include <gtest/gtest.h>

#include "alibaba_hosts.hpp"
#include "providers/catalogue.hpp"
#include "providers/provider_fixture.hpp"

namespace tolvek::providers {
namespace {

using test::Answer;
using test::ProviderTest;
using test::read_text;
using test::write_text;
namespace bj = boost::json;

using test::kAlibabaBase;
using test::kUsHost;

// Parsing throws on malformed text, so a slip in a test's literal shows up here and never reaches
// the dispatcher as a strange argument.
bj::value args(const char* json) { return bj::parse(json); }

class ProviderCommandTest : public ProviderTest {};

// One command, its arguments as JSON text, and the error expected. The gate test compares the
// error in full; the argument test uses it as the start of a longer message.
struct GateCase {
  const char* command;
  const char* payload;
  const char* error;
};

// Fixes the order of refusals: bad input is reported for what it is, and only a call that would
// otherwise go ahead meets BYOK_DEBUG_ONLY.
TEST_F(ProviderCommandTest, ReleaseBuildAnswersDebugOnlyAfterArgumentsAndInputChecksAndTouchesNothing) {
  set_byok_debug_build_for_testing(false);
  // Gives byok_remove_api_key something to delete, so the check that the key is still there
  // afterwards means something.
  set_credential("groq", "existing-key");
  // Rows come in pairs where a command checks its input: a bad value gets its own message, a good
  // one the gate. The empty API key is different: it gets BYOK_DEBUG_ONLY, so that check comes
  // after the gate, and KeysAreSavedInTheCredentialStoreAndOnlyTheirLengthInByokJson sees its
  // message in a debug build.
  const GateCase cases[] = {
      {"byok_settings", "{}", "BYOK_DEBUG_ONLY"},
      {"byok_select_provider", R"({"provider":"gemini"})", "BYOK_DEBUG_ONLY"},
      {"byok_select_model", R"({"provider":"groq","model":""})", "Choose a valid AI model"},
      {"byok_select_model", R"({"provider":"gemini","model":"gpt-4o"})",
       "The selected model is not compatible with this provider"},
      {"byok_select_model", R"({"provider":"groq","model":"openai/gpt-oss-120b"})",
       "The selected model is not compatible with this provider"},
      {"byok_select_model", R"({"provider":"groq","model":" qwen/qwen3.6-27b "})", "BYOK_DEBUG_ONLY"},
      {"byok_select_reasoning_effort", R"({"provider":"openai","model":"openai/gpt-oss-20b","reasoningEffort":"low"})",
       "OpenAI openai/gpt-oss-20b does not support reasoning effort low"},
      {"byok_select_reasoning_effort", R"({"provider":"groq","model":"qwen/qwen3.6-27b","reasoningEffort":" none "})",
       "BYOK_DEBUG_ONLY"},
      {"byok_save_api_base_url", R"({"provider":"groq","apiBaseUrl":"https://x"})",
       "API Host is only configurable for Alibaba Cloud"},
      {"byok_save_api_base_url", R"({"provider":"alibaba","apiBaseUrl":"nope"})",
       "Enter a valid Alibaba Cloud API Host"},
      {"byok_save_api_key", R"({"provider":"openai","apiKey":""})", "BYOK_DEBUG_ONLY"},
      {"byok_save_api_key", R"({"provider":"openai","apiKey":"sk-release-secret"})", "BYOK_DEBUG_ONLY"},
      {"byok_remove_api_key", R"({"provider":"groq"})", "BYOK_DEBUG_ONLY"},
      {"byok_list_models", R"({"provider":"openrouter"})", "BYOK_DEBUG_ONLY"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, args(c.payload))), c.error) << c.command;
  // From here each place a command could leave a trace is looked at once, after all rows: the
  // file, events, the platform, stored and cached keys, and the network.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(platform_->begins, 0);
  EXPECT_EQ(credential("groq"), "existing-key");
  EXPECT_FALSE(credential("openai"));
  // The cache is checked apart from the credential store, because a key kept only in memory would
  // not show up in the latter.
  EXPECT_FALSE(store_->cached_key(records::AiProvider::openai));
  EXPECT_EQ(server_.requests().size(), 0u);
}

// The debug build is switched off here too, yet no row gets BYOK_DEBUG_ONLY: arguments are read
// before the gate and before any rule about their values.
TEST_F(ProviderCommandTest, ArgumentErrorsNameTheKeyAndWinOverEverythingElse) {
  set_byok_debug_build_for_testing(false);
  // A missing key, a wrong type and an unknown provider name all give the same form of message. A
  // revision must be a whole number of zero or more, so -1 and 1.5 are refused as arguments, while
  // 0 is accepted in RoutingDocumentsPassThroughUnchanged.
  const GateCase cases[] = {
      {"byok_select_provider", R"({"provider":"mistral"})", "invalid args `provider` for command `byok_select_provider`"},
      {"byok_select_provider", "{}", "invalid args `provider` for command `byok_select_provider`"},
      {"byok_select_model", R"({"provider":"groq"})", "invalid args `model` for command `byok_select_model`"},
      {"byok_save_api_key", R"({"provider":"groq"})", "invalid args `apiKey` for command `byok_save_api_key`"},
      {"byok_save_api_key", R"({"provider":"groq","apiKey":5})", "invalid args `apiKey` for command `byok_save_api_key`"},
      {"byok_list_models", R"({"provider":1})", "invalid args `provider` for command `byok_list_models`"},
      {"ai_routing_save", R"({"group":"g1","profileId":"p1","revision":-1})",
       "invalid args `revision` for command `ai_routing_save`"},
      {"ai_routing_save", R"({"group":"g1","profileId":"p1","revision":1.5})",
       "invalid args `revision` for command `ai_routing_save`"},
      {"ai_routing_save", R"({"group":"g1","revision":1})", "invalid args `profileId` for command `ai_routing_save`"},
  };
  for (const auto& c : cases) {
    std::string error = error_of(call(c.command, args(c.payload)));
    // Only the part up to the colon is fixed. The detail after it may change without breaking this
    // test.
    EXPECT_TRUE(error.starts_with(std::string(c.error) + ": ")) << error;
  }
  EXPECT_TRUE(platform_->taken().empty());
}

// The answer, the posted body, the file and the event must agree after one selection, and the
// event carries the same view as the command's answer.
TEST_F(ProviderCommandTest, SelectingAProviderPostsThePreferencesThenSavesAndAnnounces) {
  auto view = value_of(call("byok_select_provider", args(R"({"provider":"gemini"})")));
  EXPECT_EQ(view.at("activeProvider"), "gemini");
  auto requests = platform_->taken();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "me/debug-ai-preferences");
  // The whole set of preferences is sent, not just the change, and comparing serialized text also
  // fixes the order of the members. Groq has a model although none was chosen, so that is its
  // starting value. No key or key length is part of the body.
  EXPECT_EQ(bj::serialize(*requests[0].body),
            R"({"activeProvider":"gemini","providers":{)"
            R"("groq":{"selectedModel":"qwen/qwen3.6-27b","apiBaseUrl":null,"reasoningEfforts":{}},)"
            R"("openai":{"selectedModel":"","apiBaseUrl":null,"reasoningEfforts":{}},)"
            R"("openrouter":{"selectedModel":"","apiBaseUrl":null,"reasoningEfforts":{}},)"
            R"("gemini":{"selectedModel":"","apiBaseUrl":null,"reasoningEfforts":{}},)"
            R"("alibaba":{"selectedModel":"","apiBaseUrl":null,"reasoningEfforts":{}}}})");
  const std::string file = read_text(path_);
  EXPECT_NE(file.find("\"activeProvider\": \"gemini\""), std::string::npos) << file;
  // The closing quote in the search text matters: it finds a member named exactly apiKey and
  // passes over apiKeyLength.
  EXPECT_EQ(file.find("apiKey\""), std::string::npos);
  auto events = take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "byok-settings-changed");
  EXPECT_EQ(events[0].payload, view);
  // The view's shape and order, as the pages read it.
  EXPECT_EQ(bj::serialize(view.at("providers").at(0)),
            R"({"apiBaseUrl":null,"apiKeyConfigured":false,"apiKeyLength":0,"cachedModels":[],"id":"groq",)"
            R"("ready":false,"reasoningEffort":"none","selectedModel":"qwen/qwen3.6-27b",)"
            R"("supportedReasoningEfforts":["none","default"]})");
}

TEST_F(ProviderCommandTest, ModelEffortAndHostSelections) {
  // The model is saved trimmed, and with no effort recorded the view shows the fallback for
  // gpt-oss-20b, "medium".
  auto view = value_of(call("byok_select_model", args(R"({"provider":"groq","model":"  openai/gpt-oss-20b "})")));
  auto groq = provider_view(view, "groq");
  EXPECT_EQ(groq.at("selectedModel"), "openai/gpt-oss-20b");
  EXPECT_EQ(groq.at("reasoningEffort"), "medium");

  view = value_of(call("byok_select_reasoning_effort",
                       args(R"({"provider":"groq","model":"openai/gpt-oss-20b","reasoningEffort":" high"})")));
  EXPECT_EQ(provider_view(view, "groq").at("reasoningEffort"), "high");

  // Another model keeps the recorded effort of the first.
  value_of(call("byok_select_model", args(R"({"provider":"groq","model":"qwen/qwen3.8-27b"})")));
  // Efforts are recorded per model, so going to qwen3.8-27b and back finds "high" again, not
  // "medium".
  view = value_of(call("byok_select_model", args(R"({"provider":"groq","model":"openai/gpt-oss-20b"})")));
  EXPECT_EQ(provider_view(view, "groq").at("reasoningEffort"), "high");

  // An effort for a model that is no longer the selected one changes nothing and posts nothing.
  const std::string before = read_text(path_);
  const auto posts = platform_->taken().size();
  // Empties the events of the earlier selections, so that the check below sees only what the
  // refused call sends.
  take_events();
  // "low" passes validation for qwen3.8-27b; the call is refused because gpt-oss-20b is selected
  // by now. This keeps a late answer from a page from changing a model the user has left.
  EXPECT_EQ(error_of(call("byok_select_reasoning_effort",
                          args(R"({"provider":"groq","model":"qwen/qwen3.8-27b","reasoningEffort":"low"})"))),
            "The selected model changed");
  EXPECT_EQ(platform_->taken().size(), posts);
  EXPECT_EQ(read_text(path_), before);
  EXPECT_TRUE(take_events().empty());

  value_of(call("byok_select_model", args(R"({"provider":"alibaba","model":"qwen-plus"})")));
  // The text is put together at run time because the host is a constant from a header. The
  // temporary string lives until the end of the full expression, and args has parsed it by then.
  view = value_of(call("byok_save_api_base_url",
                       args(("{\"provider\":\"alibaba\",\"apiBaseUrl\":\"" + kAlibabaBase + "/\"}").c_str())));
  auto alibaba = provider_view(view, "alibaba");
  EXPECT_EQ(alibaba.at("apiBaseUrl"), bj::value(kAlibabaBase));
  // Saving the API Host clears the model: "qwen-plus" was selected just before and must be chosen
  // again. The trailing slash of the host is dropped as well.
  EXPECT_EQ(alibaba.at("selectedModel"), "");
}

// The platform is asked before the file is written, so a refusal needs no undoing. Two points of
// failure are covered: the request itself, and the start of the platform action.
TEST_F(ProviderCommandTest, PlatformFailuresLeaveByokJsonAsItWas) {
  // Puts a file on disk first, so that there is a state to compare with.
  value_of(call("byok_select_provider", args(R"({"provider":"openai"})")));
  const std::string before = read_text(path_);
  take_events();

  platform_->answer("POST", "me/debug-ai-preferences", fail("NETWORK_UNAVAILABLE"));
  EXPECT_EQ(error_of(call("byok_select_provider", args(R"({"provider":"gemini"})"))), "NETWORK_UNAVAILABLE");
  // Set after the failed POST has been tried, because a refusal at the start would end the command
  // before any request was made.
  platform_->begin_error = "AUTH_REQUIRED";
  // "qwen/x" passes the chat model test for Groq, so the error can only come from the platform.
  EXPECT_EQ(error_of(call("byok_select_model", args(R"({"provider":"groq","model":"qwen/x"})"))), "AUTH_REQUIRED");
  EXPECT_EQ(read_text(path_), before);
  EXPECT_TRUE(take_events().empty());
}

// The event comes last and nothing is rolled back when it fails, so an error from this command
// does not prove that the selection was lost.
TEST_F(ProviderCommandTest, AFailedAnnouncementIsAnsweredAfterTheFileWasWritten) {
  emit_error_ = "the windows are gone";
  EXPECT_EQ(error_of(call("byok_select_provider", args(R"({"provider":"openrouter"})"))), "the windows are gone");
  EXPECT_NE(read_text(path_).find("\"activeProvider\": \"openrouter\""), std::string::npos);
}

TEST_F(ProviderCommandTest, SettingsSynchroniseWithTheAccountPreferences) {
  // No preferences on the account yet: the local ones are posted, nothing is written, one event.
  auto view = value_of(call("byok_settings"));
  EXPECT_EQ(view.at("activeProvider"), "groq");
  auto requests = platform_->taken();
  // The GET finds nothing on the account, and the POST then sends the local preferences there.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(take_events().size(), 1u);

  // The account's preferences win and are saved.
  platform_->answer("GET", "me/debug-ai-preferences", bj::parse(R"({"activeProvider":"openrouter","providers":{
      "openrouter":{"selectedModel":"vendor/model","apiBaseUrl":null,"reasoningEfforts":{}},
      "alibaba":{"selectedModel":"qwen-plus","apiBaseUrl":")" + kAlibabaBase + R"("},
      "unknown":{"selectedModel":"x"}}})"));
  // An entry for a provider this program does not know is skipped and the rest is still applied.
  // An unknown activeProvider, by contrast, makes the whole document invalid in the list below.
  // The Alibaba entry has no reasoningEfforts and is accepted all the same.
  view = value_of(call("byok_settings"));
  EXPECT_EQ(view.at("activeProvider"), "openrouter");
  EXPECT_EQ(provider_view(view, "openrouter").at("selectedModel"), "vendor/model");
  EXPECT_EQ(provider_view(view, "alibaba").at("apiBaseUrl"), bj::value(kAlibabaBase));
  EXPECT_EQ(provider_view(view, "groq").at("selectedModel"), "qwen/qwen3.6-27b");  // no entry: unchanged
  EXPECT_NE(read_text(path_).find("vendor/model"), std::string::npos);

  // Documents that break the rules are refused and nothing is saved.
  const std::string before = read_text(path_);
  // The account's values go through the same rules as typed ones. "bad model" breaks the
  // identifier rule and keeps that message, while "openai/gpt-oss-120b" is well formed but no Groq
  // chat model, and gives INVALID_PLATFORM_RESPONSE.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"activeProvider":"groq","providers":{"groq":{"selectedModel":"openai/gpt-oss-120b"}}})",
       "INVALID_PLATFORM_RESPONSE"},
      {R"({"activeProvider":"groq","providers":{"openai":{"selectedModel":"","apiBaseUrl":"https://evil.example"}}})",
       "API Host is only configurable for Alibaba Cloud"},
      {R"({"activeProvider":"groq","providers":{"alibaba":{"apiBaseUrl":"https://ws.evil.example/compatible-mode/v1"}}})",
       "Use the US (Virginia) API Host from Alibaba Cloud"},
      {R"({"activeProvider":"groq","providers":{"groq":{"selectedModel":"bad model"}}})", "Choose a valid AI model"},
      {R"({"activeProvider":"nobody","providers":{}})", "INVALID_PLATFORM_RESPONSE"},
      {R"([1,2,3])", "INVALID_PLATFORM_RESPONSE"},
  };
  // The file is compared once after the loop, so a document applied even in part would show there.
  for (const auto& [document, error] : refused) {
    platform_->answer("GET", "me/debug-ai-preferences", bj::parse(document));
    EXPECT_EQ(error_of(call("byok_settings")), error) << document;
  }
  EXPECT_EQ(read_text(path_), before);

  // A plain-text key left in the file is moved into the credential store by the synchronisation.
  platform_->answer("GET", "me/debug-ai-preferences", bj::value(nullptr));
  // Written straight to disk, past the commands. The account answers null, so the local document
  // is the one that counts.
  write_text(path_, R"({"activeProvider":"groq","openai":{"apiKey":"sk-plain-sync"}})");
  auto synced = value_of(call("byok_settings"));
  // "sk-plain-sync" has 13 characters. The view reports the length and never the key.
  EXPECT_EQ(provider_view(synced, "openai").at("apiKeyLength"), 13);
  EXPECT_EQ(credential("openai"), "sk-plain-sync");
  EXPECT_EQ(read_text(path_).find("sk-plain-sync"), std::string::npos);

  // An empty model clears the provider's model.
  platform_->answer("GET", "me/debug-ai-preferences",
                    bj::parse(R"({"activeProvider":"groq","providers":{"openrouter":{"selectedModel":""}}})"));
  // An empty model is valid in the account's document, although byok_select_model refuses one with
  // "Choose a valid AI model".
  EXPECT_EQ(provider_view(value_of(call("byok_settings")), "openrouter").at("selectedModel"), "");
}

// Follows one key through each place it may or may not reach: the credential store and the cache
// hold it whole, the file and the view must not contain it.
TEST_F(ProviderCommandTest, KeysAreSavedInTheCredentialStoreAndOnlyTheirLengthInByokJson) {
  const std::string key = "  gsk-\xc3\xa9\xc3\xa9-secret-key  ";  // two non-ASCII characters
  // The arguments are built as an object, so the key needs no JSON escaping.
  auto view = value_of(call("byok_save_api_key", bj::object{{"provider", "groq"}, {"apiKey", key}}));
  auto groq = provider_view(view, "groq");
  // Characters are counted after trimming, not bytes: "gsk-" is 4, the two accented letters 2,
  // "-secret-key" 11, together 17. In bytes it would be 19.
  EXPECT_EQ(groq.at("apiKeyLength"), 17);
  EXPECT_EQ(groq.at("apiKeyConfigured"), true);
  // Groq already has a model, so the key was all it lacked.
  EXPECT_EQ(groq.at("ready"), true);
  EXPECT_EQ(credential("groq"), "gsk-\xc3\xa9\xc3\xa9-secret-key");
  EXPECT_EQ(store_->cached_key(records::AiProvider::groq), "gsk-\xc3\xa9\xc3\xa9-secret-key");
  // Known as a secret from its arrival, not only once the key cache took it: a crash while the
  // credential store saves it must not carry it out either.
  {
    std::lock_guard lock(credentials_.mutex);
    // The scripted store notes this at the moment of the write. at() throws if no write for Groq
    // took place, so a skipped save cannot pass unnoticed.
    EXPECT_TRUE(credentials_.known_when_written.at("groq"));
  }
  const std::string file = read_text(path_);
  EXPECT_EQ(file.find("secret-key"), std::string::npos) << file;
  EXPECT_EQ(take_events().size(), 1u);
  // The view has exactly two members, so nothing extra can be added to it without this check
  // failing.
  EXPECT_EQ(view.as_object().size(), 2u);
  EXPECT_EQ(bj::serialize(view).find("secret-key"), std::string::npos);

  // Blanks alone trim to an empty key, which is refused with a message that names the provider.
  EXPECT_EQ(error_of(call("byok_save_api_key", bj::object{{"provider", "openai"}, {"apiKey", "   "}})),
            "Enter an API key for OpenAI");

  view = value_of(call("byok_remove_api_key", args(R"({"provider":"groq"})")));
  EXPECT_EQ(provider_view(view, "groq").at("apiKeyLength"), 0);
  EXPECT_FALSE(credential("groq"));
  // The cached copy has to go along with the stored one, or a removed key could still be used for
  // requests.
  EXPECT_FALSE(store_->cached_key(records::AiProvider::groq));
  // Removing a key that was never saved succeeds.
  EXPECT_TRUE(call("byok_remove_api_key", args(R"({"provider":"gemini"})")).ok);
}

// The key is checked as a whole before anything is stored, so a refusal leaves no trace in the
// store, the cache, the file or the events.
TEST_F(ProviderCommandTest, AKeyWithControlCharactersIsRefusedAndNothingIsSaved) {
  // The NUL row gives its length, 7 + 1 + 3 = 11, because a plain literal would end at the NUL.
  // The literals before "def" are split because d, e and f are hex digits and would be read as
  // part of the escape. The last row is a two-byte UTF-8 character, so the check must look at
  // characters: other non-ASCII letters are allowed in a key.
  const std::string cases[] = {
      "gsk_abcdef\r\nX-Injected: yes",  // would add a header line to every request
      "gsk_abc\ndef",
      std::string("gsk_abc\0def", 11),  // would cut the key short
      "gsk_abc\tdef",
      "gsk_abc\x7f" "def",
      "gsk_abc\xc2\x85" "def",  // NEXT LINE, a C1 control
  };
  for (const std::string& key : cases) {
    // The key is printed as JSON, where line breaks and most other control characters are escaped
    // and the failing row stays readable.
    EXPECT_EQ(error_of(call("byok_save_api_key", bj::object{{"provider", "groq"}, {"apiKey", key}})),
              "The Groq API key contains a line break or another control character: paste the key alone")
        << bj::serialize(bj::value(key));
  }
  EXPECT_FALSE(credential("groq"));
  EXPECT_FALSE(store_->cached_key(records::AiProvider::groq));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(take_events().empty());
  // Line breaks around the key are only blanks of the paste.
  EXPECT_TRUE(call("byok_save_api_key", bj::object{{"provider", "groq"}, {"apiKey", "\r\ngsk_abcdef\r\n"}}).ok);
  EXPECT_EQ(credential("groq"), "gsk_abcdef");
}

// The credential store is changed first and byok.json after it. If the store refuses, the file,
// the stored key and the cached key all still describe "sk-one".
TEST_F(ProviderCommandTest, CredentialStoreRefusalsAreAnsweredAndByokJsonKeepsItsState) {
  value_of(call("byok_save_api_key", bj::object{{"provider", "openai"}, {"apiKey", "sk-one"}}));
  const std::string before = read_text(path_);
  take_events();
  {
    // The scripted store's state is guarded by this mutex, and the refusals are set together
    // before the next command runs.
    std::lock_guard lock(credentials_.mutex);
    credentials_.refuse_write.insert("openai");
    credentials_.refuse_remove.insert("openai");
  }
  EXPECT_EQ(error_of(call("byok_save_api_key", bj::object{{"provider", "openai"}, {"apiKey", "sk-two"}})),
            "Could not save the system credential");
  EXPECT_EQ(error_of(call("byok_remove_api_key", args(R"({"provider":"openai"})"))),
            "Could not remove the system credential");
  EXPECT_EQ(read_text(path_), before);
  EXPECT_EQ(credential("openai"), "sk-one");
  // Had the cache taken "sk-two" before the store accepted it, requests would use a key that is
  // gone after a restart.
  EXPECT_EQ(store_->cached_key(records::AiProvider::openai), "sk-one");
  EXPECT_TRUE(take_events().empty());

  // Without a credential store nothing is saved, and a model list finds no key to send.
  credentials_.fail_open = true;
  // Drops the store that is already open, so that the next command opens one through the new
  // factory and meets fail_open.
  os::reset_credential_store_for_testing();
  os::set_credential_backend_factory([this] { return std::make_unique<test::ScriptedCredentials>(credentials_); });
  EXPECT_EQ(error_of(call("byok_save_api_key", bj::object{{"provider", "gemini"}, {"apiKey", "gm"}})),
            "System credential storage is unavailable");
  EXPECT_EQ(error_of(call("byok_list_models", args(R"({"provider":"gemini"})"))),
            "System credential storage is unavailable");
  EXPECT_EQ(read_text(path_), before);
  // The model list stops at the missing key, before any request to the provider.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(ProviderCommandTest, RoutingDocumentsPassThroughUnchanged) {
  platform_->answer("GET", "ai/routing", bj::parse(R"({"revision":7,"editable":true,"catalog":[],"groups":[],"zz":null})"));
  Answer read = call("ai_routing_settings");
  // The raw answer text is compared, which fixes the order of members, the null and the unknown
  // "zz". Reading the document into a typed record and writing it out again would lose such
  // details.
  EXPECT_EQ(read.json, R"({"revision":7,"editable":true,"catalog":[],"groups":[],"zz":null})");
  platform_->answer("POST", "ai/routing", bj::parse(R"({"editable":false,"revision":8,"catalog":[],"groups":[]})"));
  Answer saved = call("ai_routing_save", args(R"({"group":"g1","profileId":"p1","revision":7})"));
  EXPECT_EQ(saved.json, R"({"editable":false,"revision":8,"catalog":[],"groups":[]})");
  // Empty strings and revision 0 are passed on: the command checks the types of its arguments and
  // leaves their meaning to the platform.
  Answer empty = call("ai_routing_save", args(R"({"group":"","profileId":"","revision":0})"));
  EXPECT_TRUE(empty.ok);
  auto requests = platform_->taken();
  ASSERT_EQ(requests.size(), 3u);
  // The only change on the way out is the name: the page's profileId becomes profile_id in the
  // body. Index 0 is the earlier GET, so the two saves are at 1 and 2.
  EXPECT_EQ(bj::serialize(*requests[1].body), R"({"group":"g1","profile_id":"p1","revision":7})");
  EXPECT_EQ(bj::serialize(*requests[2].body), R"({"group":"","profile_id":"","revision":0})");
  // The routing commands work in every build and hand platform errors on as they are.
  set_byok_debug_build_for_testing(false);
  platform_->answer("GET", "ai/routing", fail("AUTH_REQUIRED"));
  EXPECT_EQ(error_of(call("ai_routing_settings")), "AUTH_REQUIRED");
}

// Brings together what a request needs: the active provider, its model and key, the API style, the
// endpoint and the effort. Each later call resolves afresh, so it sees the selections made in
// between.
TEST_F(ProviderCommandTest, RequestTargetOfTheActiveProvider) {
  auto resolve = [this] { return resolve_request_target(app_); };
  // Groq is active with a model from the start, so the key is the first thing found missing.
  EXPECT_EQ(resolve().error(), "Add a Groq API key first");
  value_of(call("byok_save_api_key", bj::object{{"provider", "groq"}, {"apiKey", "gsk-1"}}));
  auto target = resolve();
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->target.provider, records::AiProvider::groq);
  EXPECT_EQ(target->target.model, "qwen/qwen3.6-27b");
  EXPECT_EQ(target->target.api_key, "gsk-1");
  EXPECT_FALSE(target->target.api_base_url);
  EXPECT_EQ(target->style, ApiStyle::chat_completions);
  // Only the host is replaced by the test server; the path is the one the real Groq address has.
  EXPECT_EQ(target->endpoint, server_.base_url() + "/openai/v1/chat/completions");
  EXPECT_EQ(target->reasoning_effort, "none");

  // A key read from the credential store when the cache does not hold it (a new process).
  set_credential("gemini", "gm-key");
  // Choosing a model for Gemini does not make Gemini active. Without the provider selection that
  // follows, the target would still be Groq's.
  value_of(call("byok_select_model", args(R"({"provider":"gemini","model":"gemini-2.5-flash"})")));
  value_of(call("byok_select_provider", args(R"({"provider":"gemini"})")));
  target = resolve();
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->target.api_key, "gm-key");
  EXPECT_EQ(target->style, ApiStyle::gemini_interactions);
  EXPECT_EQ(target->endpoint, server_.base_url() + "/v1beta/interactions");
  // No value, as opposed to Groq's "none" above: Gemini has no effort to send for this model.
  EXPECT_FALSE(target->reasoning_effort);

  // The gate applies to requests as well as to commands: key and model are still in place, and the
  // target is refused all the same.
  set_byok_debug_build_for_testing(false);
  EXPECT_EQ(resolve().error(), "BYOK_DEBUG_ONLY");
}

}  // namespace
}  // namespace tolvek::providers
