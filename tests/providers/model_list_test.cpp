// byok_list_models against provider-shaped answers from a fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include "alibaba_hosts.hpp"
#include "providers/provider_fixture.hpp"
#include "providers/provider_model_bodies.hpp"

namespace tolvek::providers {
namespace {

using tolvek::test::ScriptedAnswer;
using tolvek::test::text_answer;
namespace bj = boost::json;

using test::kAlibabaBase;
using test::kUsHost;

// Runs byok_list_models for one provider at a time and compares the answer, the request the fake
// server saw, the file and the announced events.
class ModelListTest : public test::ProviderTest {
 protected:
  // byok.json of this installation, with the Alibaba Cloud API base given.
  void write_settings(const std::string& alibaba_base) {
    // Replaces the whole file, cached model lists included. The active provider stays groq, since
    // listing takes its provider from the command's payload.
    test::write_text(path_, R"({"credentialService":")" + test::kNamespace + R"(","activeProvider":"groq",)"
                                R"("alibabaUsGlobal":{"apiBaseUrl":")" + alibaba_base + R"(","selectedModel":"qwen-plus"}})");
  }
  bj::value list(const char* provider) { return bj::parse(call("byok_list_models", bj::object{{"provider", provider}}).json); }
  test::Answer list_answer(const char* provider) { return call("byok_list_models", bj::object{{"provider", provider}}); }
};

// key_entry is the name in the credential store, which for alibaba differs from the provider id
// given to the command. expected is compared as serialized JSON text, so order and spacing count.
struct ListCase {
  const char* provider;
  const char* key_entry;
  const char* path;
  std::string body;
  const char* expected;
};

TEST_F(ModelListTest, EachProvidersListIsFilteredSortedDeduplicatedAndCached) {
  const ListCase cases[] = {
      {"groq", "groq", "/openai/v1/models", test::groq_models_body(), R"(["openai/gpt-oss-20b","qwen/qwen3.6-27b"])"},
      {"openai", "openai", "/v1/models", test::openai_models_body(), R"(["chatgpt-4o-latest","gpt-5.6","o3-mini"])"},
      {"openrouter", "openrouter", "/api/v1/models", test::openrouter_models_body(),
       R"(["anthropic/vision","qwen/qwen3.6-vl"])"},
      {"gemini", "gemini", "/v1beta/models", test::gemini_models_body(), R"(["gemini-2.5-flash","gemini-x"])"},
      {"alibaba", "alibaba-us-global", "/compatible-mode/v1/models", test::alibaba_models_body(),
       R"(["qwen-max","qwen-plus"])"},
  };
  // Written once, before the loop, because each listing adds its models to the same file and the
  // check after the loop looks for an earlier provider's list. Alibaba Cloud needs an accepted API
  // base here even though the fixture sends its requests to the fake server.
  write_settings(kAlibabaBase);
  for (const auto& c : cases) {
    const std::string key = std::string("key-of-") + c.provider;
    set_credential(c.key_entry, key);
    server_.add_answer("GET", c.path, text_answer(200, "application/json", c.body));
    auto answer = list_answer(c.provider);
    ASSERT_TRUE(answer.ok) << c.provider << " " << answer.json;
    EXPECT_EQ(answer.json, c.expected) << c.provider;

    auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "GET");
    // Google's API also accepts a key as a query parameter, and URLs tend to end up in logs and
    // error texts. The key has to travel in a header for every provider.
    EXPECT_EQ(request.target.find(key), std::string::npos) << "key in the URL: " << request.target;
    if (std::string_view(c.provider) == "gemini") {
      EXPECT_EQ(request.header("x-goog-api-key"), key);
      EXPECT_FALSE(request.has_header("authorization"));
    } else {
      EXPECT_EQ(request.header("authorization"), "Bearer " + key);
    }
    // The list is kept in byok.json and announced.
    auto events = take_events();
    // take_events empties the record, so this counts the events of this one listing.
    ASSERT_EQ(events.size(), 1u) << c.provider;
    EXPECT_EQ(bj::serialize(provider_view(events[0].payload, c.provider).at("cachedModels")), c.expected);
  }
  EXPECT_EQ(server_.requests().front().target, "/openai/v1/models");
  const std::string file = test::read_text(path_);
  EXPECT_NE(file.find("gemini-2.5-flash"), std::string::npos);
  // Searches for the prefix that all five keys share, so one check covers every provider.
  EXPECT_EQ(file.find("key-of-"), std::string::npos) << file;
}

TEST_F(ModelListTest, FaultsOfTheProviderAreAnsweredAndNothingIsCached) {
  set_credential("openai", "sk-faults");
  // One byte over 8 MiB. The expected error is the one for reading, not the one for an invalid
  // response, so the size limit has to act before the text is parsed.
  const std::string oversize(8 * 1024 * 1024 + 1, ' ');
  // Silence before the head is reported as "Could not reach", silence after it as "Could not
  // read". Both stalls end through the fixture's idle timeout of 2 s.
  ScriptedAnswer stall_head;
  stall_head.stall_before_head = true;
  ScriptedAnswer stall_body = text_answer(200, "application/json", R"({"data":[)");
  stall_body.chunked = true;
  stall_body.stall_after_body = true;
  // With chunked framing a body is complete only after its last chunk, so a connection closed
  // before that is recognised as a cut and not taken for a short answer.
  ScriptedAnswer cut = text_answer(200, "application/json", R"({"data":[)");
  cut.chunked = true;
  cut.cut_after_body = true;
  // error_prefix is just the start of the message, because the text after it may come from a
  // parser or the network layer.
  struct Fault {
    const char* name;
    ScriptedAnswer answer;
    std::string error_prefix;
  };
  // An error message that is a string is used even when it is empty, so the 403 case ends right
  // after the colon. When it is not a string, as in the 400 case, the whole body is quoted
  // instead.
  const Fault faults[] = {
      {"json error message", text_answer(401, "application/json", R"({"error":{"message":"Invalid key"}})"),
       "OpenAI models API returned 401 Unauthorized: Invalid key"},
      {"empty error message", text_answer(403, "application/json", R"({"error":{"message":""}})"),
       "OpenAI models API returned 403 Forbidden: "},
      {"error message not a string", text_answer(400, "application/json", R"({"error":{"message":7}})"),
       R"(OpenAI models API returned 400 Bad Request: {"error":{"message":7}})"},
      {"plain text", text_answer(503, "text/plain", "upstream is down"),
       "OpenAI models API returned 503 Service Unavailable: upstream is down"},
      {"no standard phrase", text_answer(599, "text/plain", "odd"),
       "OpenAI models API returned 599 <unknown status code>: odd"},
      {"malformed json", text_answer(200, "application/json", R"({"data":[{"id":)"),
       "OpenAI returned an invalid models response: "},
      {"wrong shape", text_answer(200, "application/json", R"({"models":[]})"),
       "OpenAI returned an invalid models response: "},
      {"oversize", text_answer(200, "application/json", oversize), "Could not read the OpenAI models response: "},
      {"stall before the answer", stall_head, "Could not reach the OpenAI models API: "},
      {"stall in the body", stall_body, "Could not read the OpenAI models response: "},
      {"cut in the body", cut, "Could not read the OpenAI models response: "},
  };
  for (const auto& f : faults) {
    server_.set_handler("GET", "/v1/models", [answer = f.answer](const tolvek::test::RecordedRequest&) { return answer; });
    std::string error = error_of(list_answer("openai"));
    EXPECT_TRUE(error.starts_with(f.error_prefix)) << f.name << ": " << error;
    // A prefix that ends in ": " promises a reason, so something has to follow it. The empty
    // message is the one case where nothing does.
    if (f.error_prefix.ends_with(": ") && std::string_view(f.name) != "empty error message") {
      EXPECT_GT(error.size(), f.error_prefix.size()) << f.name;
    }
    EXPECT_EQ(error.find("sk-faults"), std::string::npos) << f.name;
  }
  // No case may create byok.json. The fixture starts without the file, so its absence shows that
  // none of the faults led to a write.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(take_events().empty());
}

// Providers quote the key they refused; the page may be on a shared screen.
TEST_F(ModelListTest, ErrorsThatEchoAKeyOrAnotherCredentialReachThePageRedacted) {
  const std::string key = "gsk_live_0123456789abcdef";
  set_credential("groq", key);
  // Goes into the store's key cache and not into the credential store. It belongs to another
  // provider than the one called, so redaction has to look at more than the key in use.
  store_->put_key(records::AiProvider::openrouter, "other_provider_key_42");
  struct Case {
    std::string body;
    std::string message;
  };
  // All the answers are labelled text/plain, yet the first one's error message is still taken out
  // of its JSON. The last case holds no stored key: there the Authorization pattern itself is what
  // gets filtered.
  const Case cases[] = {
      {R"({"error":{"message":"Invalid API Key: )" + key + R"("}})", "Invalid API Key: [Filtered]"},
      {"bad key " + key + "!", "bad key [Filtered]!"},
      {"key other_provider_key_42 belongs elsewhere", "key [Filtered] belongs elsewhere"},
      {"seen Authorization: Bearer abc.def-1", "seen Authorization: [Filtered]"},
  };
  for (const auto& c : cases) {
    server_.set_handler("GET", "/openai/v1/models",
                        [body = c.body](const tolvek::test::RecordedRequest&) { return text_answer(401, "text/plain", body); });
    EXPECT_EQ(error_of(list_answer("groq")), "Groq models API returned 401 Unauthorized: " + c.message) << c.body;
  }
  // Redaction changes the message for the page; the request itself still carried the full key.
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer " + key);
}

TEST_F(ModelListTest, AListFetchedWithAKeyThatWasReplacedMeanwhileIsAnsweredButNotKept) {
  set_credential("openai", "sk-old");
  // The handler runs while the command waits for its answer, so the key changes between sending
  // the request and storing the list. The list then belongs to a key that is no longer current.
  server_.set_handler("GET", "/v1/models", [this](const tolvek::test::RecordedRequest&) {
    store_->put_key(records::AiProvider::openai, "sk-new");
    return text_answer(200, "application/json", test::openai_models_body());
  });
  auto answer = list_answer("openai");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"(["chatgpt-4o-latest","gpt-5.6","o3-mini"])");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(take_events().empty());

  // An empty list fetched with the current key is kept as empty.
  server_.set_handler("GET", "/v1/models", [](const tolvek::test::RecordedRequest&) {
    return text_answer(200, "application/json", R"({"data":[{"id":"dall-e-3"}]})");
  });
  // The one model offered is filtered out, which leaves an empty list. That is a valid result and
  // is announced, unlike the list fetched with the replaced key.
  EXPECT_EQ(list_answer("openai").json, "[]");
  EXPECT_EQ(take_events().size(), 1u);
}

TEST_F(ModelListTest, NoKeyOrAnUnacceptedApiBaseSendsNothing) {
  EXPECT_EQ(error_of(list_answer("openrouter")), "Add a OpenRouter API key first");
  set_credential("alibaba-us-global", "ali-key");
  // An https base on a foreign host is refused with the message about the API Host. The next base
  // ends in the right host but uses http and a port, which gives the message about the
  // OpenAI-compatible host.
  write_settings("https://ws-1.attacker.example/compatible-mode/v1");
  EXPECT_EQ(error_of(list_answer("alibaba")), "Use the US (Virginia) API Host from Alibaba Cloud");
  write_settings("http://ws-1." + kUsHost + ":8080/compatible-mode/v1");
  EXPECT_EQ(error_of(list_answer("alibaba")), "Use the US (Virginia) OpenAI-compatible API Host from Alibaba Cloud");
  // Covers all three attempts above: each is refused before a connection is made.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tolvek::providers
