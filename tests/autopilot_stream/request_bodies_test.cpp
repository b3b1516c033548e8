/*
 * Pins the JSON request bodies as exact text, so that a moved, missing or extra member fails a
 * test. The helpers make a target and a set of inputs, a builder turns these into a JSON value,
 * and compact() turns that into the text compared with a hand-written literal. The later tests
 * check the rules behind the bodies on their own: which effort is sent, which API style a model
 * uses, how long a request may take and how the cache key is derived. The cases share two
 * read-only constants and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopilot/capture_schema.hpp"
#include "autopilot/model_rules.hpp"
#include "autopilot/request_bodies.hpp"
#include "base/siphash.hpp"
#include "json/writer.hpp"
#include "json_text.hpp"

namespace tolvek::autopilot {
namespace {

using namespace std::chrono_literals;

using tolvek::test::compact;

// Spliced into the expected bodies below, so they check where the schema stands and what surrounds
// it. A change to the schema's content needs no edit here.
const std::string kSchema = compact(build_capture_response_schema());

// Three bytes make exactly four base64 characters without padding: 50 4E 47 in hex becomes "UE5H",
// the text looked for in every body with an image.
const base::Bytes kPng = {'P', 'N', 'G'};

ProviderRequestTarget target(AiProvider provider, std::string model, bool structured = false) {
  return ProviderRequestTarget{.provider = provider, .model = std::move(model), .structured_output = structured};
}

// The screenshot is a view of the file-level bytes, so it stays valid after this function returns.
// Without an image the field is nullopt, which is not the same as an empty picture.
BodyInputs inputs(std::string_view effort, bool image = false, std::uint32_t tokens = 2000) {
  return BodyInputs{.system_prompt = "SYS",
                    .user_text = "USER",
                    .screenshot = image ? std::optional<base::ByteView>(base::ByteView(kPng)) : std::nullopt,
                    .max_output_tokens = tokens,
                    .reasoning_effort = effort};
}

// Builds the start shared by all chat bodies, up to and including the response_format value. The
// object is left open: each case appends its provider's own members and the closing brace. The
// model is inserted without escaping, so it must hold no quotes or backslashes.
std::string chat_head(const std::string& model, bool image, const std::string& format) {
  std::string parts = R"([{"type":"text","text":"USER"})";
  if (image) parts += R"(,{"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}})";
  parts += "]";
  return R"({"model":")" + model + R"(","messages":[{"role":"system","content":"SYS"},{"role":"user","content":)" + parts +
         R"(}],"response_format":)" + format;
}

// All cases ask for 4000 tokens, yet the member that carries the limit differs:
// max_completion_tokens for Groq and OpenAI, max_tokens for OpenRouter, and none in the two
// Alibaba bodies.
TEST(ChatCompletionsBody, EveryProviderGetsItsOwnFieldsInOrder) {
  const std::string json_object = R"({"type":"json_object"})";
  // Must be made from the same system text that inputs() uses, or the two OpenAI cases cannot
  // match.
  const std::string cache_key = prompt_cache_key("SYS");
  // The rows come in contrasting pairs. On OpenRouter, qwen3.6-27b is sent effort "none" although
  // "high" was asked, while its "-thinking" sibling and qwen3-32b get no reasoning member. On
  // OpenAI, o3-mini carries the effort and gpt-4o does not. On Alibaba, qwen3-max has thinking
  // switched off and qwen-plus has no such member.
  struct Case {
    ProviderRequestTarget target;
    std::string_view effort;
    bool image;
    std::string expected;
  } cases[] = {
      {target(AiProvider::groq, "qwen/qwen3.6-27b", true), "minimal", true,
       chat_head("qwen/qwen3.6-27b", true,
                 R"({"type":"json_schema","json_schema":{"name":"tolvek_capture","strict":true,"schema":)" + kSchema + "}}") +
           R"(,"max_completion_tokens":4000,"temperature":0,"service_tier":"on_demand","reasoning_effort":"none"})"},
      // the image is dropped for this one Groq model only
      {target(AiProvider::groq, "openai/gpt-oss-20b"), "minimal", true,
       chat_head("openai/gpt-oss-20b", false, json_object) +
           R"(,"max_completion_tokens":4000,"temperature":0,"service_tier":"on_demand","reasoning_effort":"medium"})"},
      {target(AiProvider::openrouter, "openai/gpt-oss-20b"), "high", true,
       chat_head("openai/gpt-oss-20b", true, json_object) +
           R"(,"max_tokens":4000,"provider":{"require_parameters":true,"sort":"throughput"}})"},
      {target(AiProvider::openrouter, "qwen/qwen3.6-27b"), "high", false,
       chat_head("qwen/qwen3.6-27b", false, json_object) +
           R"(,"max_tokens":4000,"provider":{"require_parameters":true,"sort":"throughput"},"reasoning":{"effort":"none"}})"},
      {target(AiProvider::openrouter, "qwen/qwen3.6-27b-thinking"), "low", false,
       chat_head("qwen/qwen3.6-27b-thinking", false, json_object) +
           R"(,"max_tokens":4000,"provider":{"require_parameters":true,"sort":"throughput"}})"},
      {target(AiProvider::openrouter, "qwen/qwen3-32b"), "low", false,
       chat_head("qwen/qwen3-32b", false, json_object) +
           R"(,"max_tokens":4000,"provider":{"require_parameters":true,"sort":"throughput"}})"},
      {target(AiProvider::openai, "gpt-4o"), "high", false,
       chat_head("gpt-4o", false, json_object) + R"(,"max_completion_tokens":4000,"prompt_cache_key":")" + cache_key + R"("})"},
      {target(AiProvider::openai, "o3-mini"), "high", false,
       chat_head("o3-mini", false, json_object) + R"(,"max_completion_tokens":4000,"prompt_cache_key":")" + cache_key +
           R"(","reasoning_effort":"high"})"},
      {target(AiProvider::alibaba, "qwen3-max"), "low", false,
       chat_head("qwen3-max", false, json_object) + R"(,"enable_thinking":false})"},
      {target(AiProvider::alibaba, "qwen-plus"), "low", false, chat_head("qwen-plus", false, json_object) + "}"},
  };
  for (const auto& c : cases) {
    // The trace shows only the model, and some models occur under both Groq and OpenRouter; the
    // members after response_format tell which row failed.
    SCOPED_TRACE(c.target.model);
    EXPECT_EQ(compact(build_chat_completions_body(c.target, inputs(c.effort, c.image, 4000))), c.expected);
  }
  // An empty user text still has its text part.
  BodyInputs empty = inputs("low");
  empty.user_text = "";
  // Searches for the part alone, since the rest of the body is covered by the table above.
  EXPECT_NE(compact(build_chat_completions_body(target(AiProvider::groq, "m"), empty)).find(R"({"type":"text","text":""})"),
            std::string::npos);
}

TEST(ResponsesBody, CarriesTheSchemaCacheKeyAndEffortInOrder) {
  // "minimal" goes in and "none" must come out in the reasoning member; the effort is translated
  // here as it is for chat bodies.
  auto body = build_responses_body(target(AiProvider::openai, "gpt-5.6"), inputs("minimal", true, 16000));
  ASSERT_TRUE(body) << body.error();
  // The content of both messages is a list of typed parts, and only the system part carries the
  // cache breakpoint. The schema sits under text.format rather than response_format.
  EXPECT_EQ(compact(*body),
            R"({"model":"gpt-5.6","input":[{"role":"system","content":[{"type":"input_text","text":"SYS","prompt_cache_breakpoint":{"mode":"explicit"}}]},)"
            R"({"role":"user","content":[{"type":"input_text","text":"USER"},{"type":"input_image","image_url":"data:image/png;base64,UE5H","detail":"high"}]}],)"
            R"("max_output_tokens":16000,"reasoning":{"effort":"none"},"text":{"format":{"type":"json_schema","name":"tolvek_capture","strict":true,"schema":)" +
                kSchema + R"(},"verbosity":"low"},"prompt_cache_key":")" + prompt_cache_key("SYS") +
                R"(","prompt_cache_options":{"mode":"explicit","ttl":"30m"},"store":false})");
  // "medium" passes through unchanged. With no screenshot the user's content list must close right
  // after the text part, which the second search checks through its closing brackets.
  auto medium = build_responses_body(target(AiProvider::openai, "gpt-5.6-mini"), inputs("medium"));
  ASSERT_TRUE(medium);
  EXPECT_NE(compact(*medium).find(R"("reasoning":{"effort":"medium"})"), std::string::npos);
  EXPECT_NE(compact(*medium).find(R"("content":[{"type":"input_text","text":"USER"}]})"), std::string::npos);
  // This model has no effort to send, as the gpt-4o chat case shows, so the builder returns an
  // error instead of a body without one.
  auto refused = build_responses_body(target(AiProvider::openai, "gpt-4o"), inputs("low"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "GPT-5.6 Responses requests must set reasoning effort");
}

TEST(InteractionsBody, ThinkingLevelAndKeyOrder) {
  // The caller supplies the schema as a JSON value and it is placed as it is, so a plain "S" is
  // enough to find it. The system text is a member of its own, not a message.
  EXPECT_EQ(compact(build_gemini_interactions_body(target(AiProvider::gemini, "gemini-2.5-flash"),
                                                   inputs("minimal", true, 2000), boost::json::value("S"))),
            R"({"model":"gemini-2.5-flash","system_instruction":"SYS","input":[{"type":"text","text":"USER"},)"
            R"({"type":"image","mime_type":"image/png","data":"UE5H"}],"generation_config":{"max_output_tokens":2000,"thinking_level":"low"},)"
            R"("response_format":{"type":"text","mime_type":"application/json","schema":"S"},"store":false})");
  // "minimal" survives for gemini-2.5-flash-lite and gemini-3-flash but is raised to "low" for the
  // other models asked for it. "high" is kept, and an empty effort stays empty.
  struct Case {
    const char* model;
    const char* effort;
    const char* level;
  } cases[] = {
      {"gemini-2.5-flash-lite", "minimal", "minimal"}, {"gemini-3-flash", "minimal", "minimal"},
      {"gemini-3.7-flash", "minimal", "low"},          {"gemini-3.1-pro-preview", "minimal", "low"},
      {"gemini-3-pro", "minimal", "low"},              {"gemini-2.5-pro", "high", "high"},
      {"gemini-3-flash", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gemini_thinking_level(c.model, c.effort), c.level) << c.model;
}

TEST(ModelRules, EffortStyleAndTimeOut) {
  struct Effort {
    AiProvider provider;
    const char* model;
    const char* effort;
    // The effort that goes on the wire; nullopt means that the member is left out altogether.
    std::optional<std::string> sent;
  } efforts[] = {
      {AiProvider::groq, "openai/gpt-oss-20b", "low", "low"},
      {AiProvider::groq, "openai/gpt-oss-20b", "minimal", "medium"},
      {AiProvider::groq, "qwen/qwen3.6-27b", "minimal", "none"},
      {AiProvider::openai, "gpt-5.5-mini", "minimal", "none"},
      {AiProvider::openai, "gpt-5", "minimal", "minimal"},
      {AiProvider::openai, "o4-mini", "high", "high"},
      {AiProvider::openai, "gpt-4.1", "high", std::nullopt},
      {AiProvider::openai, "o", "high", std::nullopt},
      {AiProvider::openrouter, "openai/gpt-oss-120b", "high", std::nullopt},
      {AiProvider::gemini, "gemini-2.5-flash", "high", std::nullopt},
      {AiProvider::alibaba, "qwen3-max", "high", std::nullopt},
  };
  // The model's family decides, not just the provider: "minimal" stays for gpt-5 but becomes
  // "none" for gpt-5.5-mini. A bare "o" shows that the letter alone does not make a reasoning
  // model.
  for (const auto& e : efforts)
    EXPECT_EQ(reasoning_effort_for_model(target(e.provider, e.model), e.effort), e.sent) << e.model << " " << e.effort;

  // The name may carry a suffix, as in gpt-5.6-pro, but an earlier version such as gpt-5.5 stays
  // with chat completions.
  EXPECT_EQ(api_style_for(target(AiProvider::openai, "gpt-5.6")), ApiStyle::responses);
  EXPECT_EQ(api_style_for(target(AiProvider::openai, "gpt-5.6-pro")), ApiStyle::responses);
  EXPECT_EQ(api_style_for(target(AiProvider::openai, "gpt-5.5")), ApiStyle::chat_completions);
  EXPECT_EQ(api_style_for(target(AiProvider::openai, "gpt-5")), ApiStyle::chat_completions);
  // The provider counts as well: the same model name through OpenRouter uses chat completions, and
  // Gemini has its own style whatever the model is called.
  EXPECT_EQ(api_style_for(target(AiProvider::openrouter, "gpt-5.6")), ApiStyle::chat_completions);
  EXPECT_EQ(api_style_for(target(AiProvider::gemini, "anything")), ApiStyle::gemini_interactions);

  // The rows fit the longer of two demands, one from the effort and one from the token limit.
  // "high" with 500 tokens takes 300s from the effort, and "low" with 8001 takes 300s from the
  // tokens, one past the 8000 that still gives 180s. An unknown effort with 2000 tokens gets 90s.
  struct Timeout {
    const char* effort;
    std::uint32_t tokens;
    std::chrono::seconds expected;
  } timeouts[] = {{"low", 1500, 90s},  {"low", 3000, 180s},   {"medium", 2000, 180s}, {"low", 8000, 180s},
                  {"low", 8001, 300s}, {"high", 500, 300s},   {"minimal", 8000, 180s}, {"other", 2000, 90s},
                  {"high", 16000, 300s}, {"medium", 16000, 300s}};
  for (const auto& t : timeouts) EXPECT_EQ(request_timeout(t.effort, t.tokens), t.expected) << t.effort << t.tokens;
}

TEST(PromptCacheKey, IsTheSipHashOfTheTextAndAnEndByteInHex) {
  base::SipHasher h({0, 0}, 1, 3);
  // The length is given so that the view covers the three letters and the 0xff end byte, four
  // bytes in all.
  h.write(std::string_view("abc\xff", 4));
  char expected[32];
  // The hex digits are not padded, so a hash with leading zeros gives a shorter key. At most 7 +
  // 16 characters and the terminator are written, 24 of the 32 bytes.
  std::snprintf(expected, sizeof expected, "tolvek-%llx", static_cast<unsigned long long>(h.finish()));
  EXPECT_EQ(prompt_cache_key("abc"), expected);
  EXPECT_EQ(prompt_cache_key("abc"), prompt_cache_key("abc"));
  EXPECT_NE(prompt_cache_key("abc"), prompt_cache_key("abd"));
  // Only an upper bound can be stated: 7 characters of prefix and up to 16 hex digits for a 64-bit
  // hash.
  EXPECT_LE(prompt_cache_key("").size(), 7u + 16u);
}

}  // namespace
}  // namespace tolvek::autopilot
