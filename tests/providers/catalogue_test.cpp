// The provider catalogue's rules, the endpoints built from the hosts, and the rate limiter's window.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "alibaba_hosts.hpp"
#include "providers/catalogue.hpp"
#include "providers/endpoints.hpp"
#include "providers/provider_hosts.hpp"
#include "providers/rate_limiter.hpp"
#include "runtime/task.hpp"

namespace tolvek::providers {
namespace {

using records::AiProvider;
using records::ApiModel;
using records::ApiModelArchitecture;

using test::kUsHost;

// Success hands back the trimmed identifier, not the text as typed, so callers must store the
// returned value. Each refusal carries one shared message, which is why the loop can compare a
// single text for quite different faults.
TEST(ProviderCatalogue, ModelIdentifierRule) {
  EXPECT_EQ(byok_validate_model_id("  qwen/qwen3.6-27b  ").value(), "qwen/qwen3.6-27b");
  EXPECT_EQ(byok_validate_model_id("\u3000a:b_c.d-e/f\u00a0").value(), "a:b_c.d-e/f");  // Unicode blanks trimmed
  // The length limit is inclusive: 200 characters pass here, and 201 fail in the list below.
  EXPECT_TRUE(byok_validate_model_id(std::string(200, 'a')));
  // Only outer blanks are forgiven. Three spaces trim to nothing and are refused like the empty
  // string, while the space in "qwen 3" and the tab in "a\tb" stay inside the identifier and break
  // it.
  for (std::string bad : {std::string(201, 'a'), std::string(), std::string("   "), std::string("qwen 3"),
                          std::string("qw\xc3\xa9n"), std::string("a\tb"), std::string("a@b")}) {
    auto result = byok_validate_model_id(bad);
    // An assertion that stops the test, because reading error() is only meaningful once the result
    // is known to be a failure.
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "Choose a valid AI model");
  }
}

// The test depends on the provider as well as on the text: the same rule is not applied to all
// five, so each provider has its own accepted and refused rows.
TEST(ProviderCatalogue, ChatModelTests) {
  struct Case {
    AiProvider provider;
    const char* model;
    bool chat;
  };
  // Many refused rows are near misses of accepted ones. For OpenAI, "o1-mini" passes, but "o"
  // alone and "omni-moderation-latest" do not, so a leading "o" is not enough. For Alibaba,
  // "swan-lake" is refused like "wan2.1-t2v" because "wan" counts anywhere in the name.
  const Case cases[] = {
      {AiProvider::groq, "openai/gpt-oss-20b", true},
      {AiProvider::groq, "qwen/anything", true},
      {AiProvider::groq, "openai/gpt-oss-120b", false},
      {AiProvider::groq, "llama-3", false},
      {AiProvider::openai, "o1-mini", true},
      {AiProvider::openai, "chatgpt-4o-latest", true},
      {AiProvider::openai, "gpt-4o-realtime-preview", false},
      {AiProvider::openai, "gpt-image-1", false},
      {AiProvider::openai, "omni-moderation-latest", false},
      {AiProvider::openai, "o", false},
      {AiProvider::openai, "gpt-4o-mini-tts", false},
      {AiProvider::openrouter, "x", true},
      {AiProvider::openrouter, "", false},
      {AiProvider::gemini, "gemini-2.5-flash", true},
      {AiProvider::gemini, "gemini-embedding-001", false},
      {AiProvider::gemini, "models/gemini-2.5-flash", false},
      {AiProvider::alibaba, "qwen-plus", true},
      {AiProvider::alibaba, "wan2.1-t2v", false},
      {AiProvider::alibaba, "qwen-tts", false},
      {AiProvider::alibaba, "swan-lake", false},  // substring test
      {AiProvider::alibaba, "", false},
  };
  // A mismatch does not end the loop, so the provider and model are added to the message to tell
  // which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(byok_is_chat_model(c.provider, c.model), c.chat) << provider_wire_name(c.provider) << " " << c.model;
}

// Starts from one usable model and takes a single property away in each copy, so a failed check
// points at exactly one requirement. The copies are independent values, and changing one leaves
// the others whole.
TEST(ProviderCatalogue, OpenRouterModelsNeedStructuredOutputsAndTextAndImageInput) {
  ApiModel full{"vendor/model", ApiModelArchitecture{{"text", "image"}, {"text"}}, {"tools", "structured_outputs"}};
  EXPECT_TRUE(byok_model_is_usable(AiProvider::openrouter, full));
  ApiModel no_arch = full;
  // A model that does not state its architecture is refused: unknown modalities are not taken as
  // supported ones.
  no_arch.architecture.reset();
  EXPECT_FALSE(byok_model_is_usable(AiProvider::openrouter, no_arch));
  ApiModel text_only = full;
  // Text input alone is not enough; image must be listed beside it.
  text_only.architecture->input_modalities = {"text"};
  EXPECT_FALSE(byok_model_is_usable(AiProvider::openrouter, text_only));
  ApiModel no_schema = full;
  no_schema.supported_parameters = {"tools"};
  EXPECT_FALSE(byok_model_is_usable(AiProvider::openrouter, no_schema));
  ApiModel image_out = full;
  // Input still holds text and image here, so the refusal comes from the output side, where text
  // must be listed.
  image_out.architecture->output_modalities = {"image"};
  EXPECT_FALSE(byok_model_is_usable(AiProvider::openrouter, image_out));
  // Other providers only apply the chat-model test.
  EXPECT_TRUE(byok_model_is_usable(AiProvider::groq, ApiModel{"qwen/q", std::nullopt, {}}));
  // The missing architecture is not the reason for this refusal, since "qwen/q" passes with the
  // same empty fields; "llama" fails the identifier test.
  EXPECT_FALSE(byok_model_is_usable(AiProvider::groq, ApiModel{"llama", std::nullopt, {}}));
}

// Efforts are looked up by provider and model together. The first part covers validating a choice,
// the second covers the effort in force, which is drawn from the recorded choices and the model's
// own fallback.
TEST(ProviderCatalogue, ReasoningEfforts) {
  EXPECT_EQ(byok_validate_reasoning_effort(AiProvider::groq, "qwen/qwen3.8-27b", " high ").value(), "high");
  // Support differs between neighbouring models: "high" is valid for qwen3.8-27b just above, but
  // not for qwen3.6-27b.
  EXPECT_EQ(byok_validate_reasoning_effort(AiProvider::groq, "qwen/qwen3.6-27b", "high").error(),
            "Groq qwen/qwen3.6-27b does not support reasoning effort high");
  // Groq supports efforts for this same model, so the refusal shows that the provider takes part
  // in the lookup. The message quotes the trimmed "low", not the " low" that was passed in.
  EXPECT_EQ(byok_validate_reasoning_effort(AiProvider::openai, "openai/gpt-oss-20b", " low").error(),
            "OpenAI openai/gpt-oss-20b does not support reasoning effort low");
  // This model has efforts even though ChatModelTests refuses it as a Groq chat model, so the
  // effort table must not be read as a list of selectable models.
  EXPECT_EQ(byok_supported_reasoning_efforts(AiProvider::groq, "openai/gpt-oss-120b").size(), 3u);
  EXPECT_TRUE(byok_supported_reasoning_efforts(AiProvider::groq, "qwen/qwen3.6-27b ").empty());  // exact match
  EXPECT_TRUE(byok_supported_reasoning_efforts(AiProvider::openrouter, "qwen/qwen3.6-27b").empty());

  using Map = std::map<std::string, std::string>;
  // A recorded effort the model does not support is passed over without an error: "low" is not
  // valid for qwen3.6-27b, so its fallback "none" applies.
  EXPECT_EQ(byok_effective_reasoning_effort(Map{{"qwen/qwen3.6-27b", "low"}}, AiProvider::groq, "qwen/qwen3.6-27b"),
            "none");
  // Here "default" is itself a supported effort and is returned as recorded. It does not ask for
  // the fallback, which would be "none".
  EXPECT_EQ(byok_effective_reasoning_effort(Map{{"qwen/qwen3.6-27b", "default"}}, AiProvider::groq,
                                            "qwen/qwen3.6-27b"),
            "default");
  EXPECT_EQ(byok_effective_reasoning_effort({}, AiProvider::groq, "qwen/qwen3.6-27b"), "none");
  EXPECT_EQ(byok_effective_reasoning_effort({}, AiProvider::groq, "openai/gpt-oss-20b"), "medium");
  // No value at all means the model takes no effort setting, even with "high" recorded. That is
  // different from "none", which is a real effort.
  EXPECT_EQ(byok_effective_reasoning_effort(Map{{"m", "high"}}, AiProvider::openrouter, "m"), std::nullopt);
  EXPECT_EQ(byok_effective_reasoning_effort({}, AiProvider::groq, "qwen/other"), std::nullopt);
}

// Accepted hosts come back in one normal form and refused ones with one of several messages, so
// the rows fix both the rule and which complaint wins.
TEST(ProviderCatalogue, AlibabaApiHostRule) {
  const std::string good = "https://ws-1." + kUsHost + "/compatible-mode/v1";
  struct Case {
    AiProvider provider;
    std::string text;
    std::string expected;  // the base, or the message
  };
  const std::string invalid = "Enter a valid Alibaba Cloud API Host";
  const std::string not_us = "Use the US (Virginia) API Host from Alibaba Cloud";
  const std::string not_compatible = "Use the US (Virginia) OpenAI-compatible API Host from Alibaba Cloud";
  // The first three rows all normalise to the same base: outer blanks and trailing slashes go, the
  // host becomes lower case, and port 443 is dropped as the default for https. The US host must
  // end the host name and have a label before it, so the bare host and one followed by a further
  // domain both give not_us. In the last row the address is fine, and only the provider is wrong.
  const Case cases[] = {
      {AiProvider::alibaba, "  " + good + "//  ", good},
      {AiProvider::alibaba, "https://WS-1." + kUsHost + "/compatible-mode/v1", good},
      {AiProvider::alibaba, "https://ws-1." + kUsHost + ":443/compatible-mode/v1", good},
      {AiProvider::alibaba, "", invalid},
      {AiProvider::alibaba, "ws-1." + kUsHost + "/compatible-mode/v1", invalid},
      {AiProvider::alibaba, "https://ws 1." + kUsHost + "/compatible-mode/v1", invalid},
      {AiProvider::alibaba, "http://ws-1." + kUsHost + "/compatible-mode/v1", not_compatible},
      {AiProvider::alibaba, "https://ws-1." + kUsHost + ":8443/compatible-mode/v1", not_compatible},
      {AiProvider::alibaba, "https://ws-1." + kUsHost + "/v1", not_compatible},
      {AiProvider::alibaba, good + "?a=1", not_compatible},
      {AiProvider::alibaba, good + "#x", not_compatible},
      {AiProvider::alibaba, "https://user:pw@ws-1." + kUsHost + "/compatible-mode/v1", not_compatible},
      {AiProvider::alibaba, "https://ws_1." + kUsHost + "/compatible-mode/v1", not_compatible},
      {AiProvider::alibaba, "https://" + kUsHost + "/compatible-mode/v1", not_us},
      {AiProvider::alibaba, "https://ws-1.dashscope-intl.aliyuncs.com/compatible-mode/v1", not_us},
      {AiProvider::alibaba, "https://ws-1." + kUsHost + ".evil.example/compatible-mode/v1", not_us},
      {AiProvider::groq, good, "API Host is only configurable for Alibaba Cloud"},
  };
  for (const auto& c : cases) {
    auto result = byok_validate_alibaba_api_host(c.provider, c.text);
    // One comparison serves both outcomes. A row wrongly accepted still fails, because no message
    // equals a base address.
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.text;
  }
}

// Tags match regardless of case and of hyphen or underscore, so "PT_br" finds "pt-BR"; the model
// name ignores case too. "uk" is refused for a Qwen model but accepted for gpt-oss-20b.
TEST(ProviderCatalogue, OutputLanguages) {
  EXPECT_TRUE(provider_language_tag_supported("qwen/qwen3.6-27b", "pt-BR"));
  EXPECT_TRUE(provider_language_tag_supported("Qwen-Plus", "PT_br"));
  EXPECT_FALSE(provider_language_tag_supported("qwen/qwen3.6-27b", "uk"));
  EXPECT_TRUE(provider_language_tag_supported("openai/gpt-oss-20b", "uk"));
  EXPECT_FALSE(provider_language_tag_supported("qwen-max", ""));
  EXPECT_EQ(model_output_languages("qwen-max")->size(), 14u);
  EXPECT_FALSE(model_output_languages("gpt-5"));
}

TEST(ProviderEndpoints, FixedHostsAndTheAlibabaBase) {
  // The expected addresses use the real hosts, so any replacement host left by another test must
  // be undone first.
  reset_provider_hosts_for_testing();
  ProviderRequestTarget target;
  target.provider = AiProvider::groq;
  EXPECT_EQ(byok_chat_completions_endpoint(target).value(), "https://api.groq.com/openai/v1/chat/completions");
  target.provider = AiProvider::openrouter;
  EXPECT_EQ(byok_chat_completions_endpoint(target).value(), "https://openrouter.ai/api/v1/chat/completions");
  target.provider = AiProvider::gemini;
  // Gemini has no chat completions address, so callers must take the style from api_style_for and
  // then ask api_style_endpoint for the address.
  EXPECT_EQ(byok_chat_completions_endpoint(target).error(), "Gemini uses the native Interactions API");
  EXPECT_EQ(api_style_for(target), ApiStyle::gemini_interactions);
  EXPECT_EQ(api_style_endpoint(ApiStyle::gemini_interactions, target).value(),
            "https://generativelanguage.googleapis.com/v1beta/interactions");
  target.provider = AiProvider::alibaba;
  // Alibaba has no fixed host to fall back on: without api_base_url the request fails, and with it
  // the path is simply appended.
  EXPECT_FALSE(byok_chat_completions_endpoint(target));
  target.api_base_url = "https://ws." + kUsHost + "/compatible-mode/v1";
  EXPECT_EQ(byok_chat_completions_endpoint(target).value(), *target.api_base_url + "/chat/completions");
  target.provider = AiProvider::openai;
  // The same target is reused throughout, so the Alibaba base is cleared before the OpenAI cases.
  target.api_base_url.reset();
  // For OpenAI the model name picks the style: "gpt-5.6-mini" goes to the Responses API, "gpt-5.5"
  // to chat completions.
  target.model = "gpt-5.6-mini";
  EXPECT_EQ(api_style_for(target), ApiStyle::responses);
  EXPECT_EQ(api_style_endpoint(ApiStyle::responses, target).value(), "https://api.openai.com/v1/responses");
  target.model = "gpt-5.5";
  EXPECT_EQ(api_style_for(target), ApiStyle::chat_completions);
  // Naming a style does not force it: the target is checked again, and one that does not qualify
  // gets an error instead of an address.
  EXPECT_EQ(api_style_endpoint(ApiStyle::responses, ProviderRequestTarget{}).error(),
            "Responses API is only selected for supported providers");
  EXPECT_EQ(model_list_endpoint(AiProvider::gemini, std::nullopt),
            "https://generativelanguage.googleapis.com/v1beta/models?pageSize=1000");
}

// Instants as seconds after an origin of the fake clock.
RateInstant at(double seconds) {
  // All instants share the 1000 second offset, so it cancels out in every wait. The explicit cast
  // is needed to go from fractional seconds to the clock's own duration, and lets rows use values
  // such as 10.5.
  return RateInstant(std::chrono::duration_cast<RateInstant::duration>(std::chrono::duration<double>(1000 + seconds)));
}

// The window holds the instants at which entries expire, oldest first. Admission drops those at or
// before now, then compares the number left with the limit.
TEST(RateLimiter, WindowTable) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<double> expiries;  // seconds
    std::uint64_t limit;
    double now;
    std::optional<RateWait> wait;  // none: INVALID_RATE_LIMIT
    std::size_t left;              // entries after the check
  };
  // The wait runs only to the oldest expiry, not until there is room. With 10, 20 and 30 under
  // limit two, the answer at 0 is 10 s; at 10 two are still live, so it is 10 s again, and only at
  // 20 is the caller let in. A zero limit is refused before anything is dropped, so 5 and 6
  // survive at 10.
  const Case cases[] = {
      {"zero limit, empty window", {}, 0, 0, std::nullopt, 0},
      {"zero limit keeps entries", {5, 6}, 0, 10, std::nullopt, 2},
      {"empty window", {}, 1, 0, RateWait::zero(), 0},
      {"entry equal to now expires", {10}, 1, 10, RateWait::zero(), 0},
      {"three live at limit three", {10, 20, 30}, 3, 0, RateWait(10s), 3},
      {"two live under limit three", {10, 20}, 3, 0, RateWait::zero(), 2},
      {"three live over limit two", {10, 20, 30}, 2, 0, RateWait(10s), 3},
      {"after the oldest expired, still over", {10, 20, 30}, 2, 10, RateWait(10s), 2},
      {"after a second expired", {10, 20, 30}, 2, 20, RateWait::zero(), 1},
      {"expired front, rest under limit", {1, 2, 50}, 2, 5, RateWait::zero(), 1},
      {"fraction of a second", {10.5}, 1, 10, RateWait(500ms), 1},
  };
  for (const auto& c : cases) {
    RateWindow window;
    for (double e : c.expiries) window.expiries.push_back(at(e));
    // Changes the window in place by dropping expired entries, but adds none, which is why the
    // size is checked afterwards.
    auto wait = rate_limit_admit(window, c.limit, at(c.now));
    if (c.wait) {
      ASSERT_TRUE(wait) << c.name;
      EXPECT_EQ(*wait, *c.wait) << c.name;
    } else {
      ASSERT_FALSE(wait) << c.name;
      EXPECT_EQ(wait.error(), "INVALID_RATE_LIMIT") << c.name;
    }
    EXPECT_EQ(window.expiries.size(), c.left) << c.name;
  }
}

// Entries recorded at 0, 1 and 2 expire at 60, 61 and 62. At 30 all three are live, so the wait is
// 60 - 30 = 30 s.
TEST(RateLimiter, RecordingFillsTheWindowForSixtySeconds) {
  using namespace std::chrono_literals;
  RateWindow window;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(rate_limit_admit(window, 3, at(i)).value(), RateWait::zero());
    // Admission alone takes no place in the window. Without this call every later check would find
    // it empty.
    rate_limit_record(window, at(i));
  }
  EXPECT_EQ(rate_limit_admit(window, 3, at(30)).value(), RateWait(30s));
  EXPECT_EQ(rate_limit_admit(window, 3, at(60)).value(), RateWait::zero());  // the first left at exactly 60 s
  EXPECT_EQ(window.expiries.size(), 2u);
}

}  // namespace
}  // namespace tolvek::providers

namespace tolvek::providers {
namespace {

// A caller on a fake clock whose sleeps move the clock on.
struct FakeTime {
  // The clock and sleep callbacks hold this while they use now and sleeps. The test reads sleeps
  // only after block_on has returned.
  std::mutex mutex;
  RateInstant now = at(0);
  std::vector<RateWait> sleeps;
  // When set, a sleep still notes the wait it was asked for, but leaves the clock alone and ends
  // as a cancelled timer would.
  bool cancel_sleep = false;
};

// Window and clock are held by reference across suspensions, so both must outlive the coroutine;
// the test's block_on calls wait for it to finish.
boost::asio::awaitable<Status> enter(GuardedRateWindow& window, std::uint64_t limit, FakeTime& time) {
  // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
  RateClock clock = [&time] {
    std::lock_guard lock(time.mutex);
    return time.now;
  };
  RateSleep sleep = [&time](RateWait wait) -> boost::asio::awaitable<void> {
    {
      std::lock_guard lock(time.mutex);
      time.sleeps.push_back(wait);
      // Moving the clock by exactly the wait makes the oldest entry expire on the next check, so
      // the caller gets through without real time passing.
      if (!time.cancel_sleep) time.now += wait;
    }
    // The error an Asio timer reports when cancelled; the limiter turns it into ACTION_CANCELLED.
    if (time.cancel_sleep) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return;
  };
  co_return co_await rate_limit_enter(window, limit, std::move(clock), std::move(sleep));
}

TEST(RateLimiter, CallersWaitOutsideTheLockThenRecordTheirAction) {
  using namespace std::chrono_literals;
  runtime::Runtime rt(runtime::RuntimeOptions{2, 1});
  GuardedRateWindow window;
  FakeTime time;
  // Two layers of result: value() opens the outcome of running the coroutine, and the Status
  // inside is the limiter's own answer. Both callers enter at 0, so both entries expire at 60.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(runtime::block_on(rt, enter(window, 2, time)).value());
  EXPECT_TRUE(time.sleeps.empty());
  // The third waits for the first entry to leave, then takes its place.
  ASSERT_TRUE(runtime::block_on(rt, enter(window, 2, time)).value());
  ASSERT_EQ(time.sleeps.size(), 1u);
  EXPECT_EQ(time.sleeps[0], RateWait(60s));
  EXPECT_EQ(window.window.expiries.size(), 1u);  // both earlier entries left at the same instant
  // A lock still held after the wait would block the next caller.
  EXPECT_EQ(window.mutex.locked(), false);

  // The refused call leaves the one entry in place, so a single further caller is enough to reach
  // the limit of two.
  EXPECT_EQ(runtime::block_on(rt, enter(window, 0, time)).value().error(), "INVALID_RATE_LIMIT");
  ASSERT_TRUE(runtime::block_on(rt, enter(window, 2, time)).value());  // fills the window again
  time.cancel_sleep = true;
  EXPECT_EQ(runtime::block_on(rt, enter(window, 2, time)).value().error(), "ACTION_CANCELLED");
  EXPECT_EQ(window.window.expiries.size(), 2u);  // a cancelled caller records nothing
}

}  // namespace
}  // namespace tolvek::providers
