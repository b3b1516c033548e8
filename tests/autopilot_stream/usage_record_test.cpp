/*
 * Checks how token counts are read from a provider's usage object and how the record of one AI
 * request is laid out. The counters have the same six places for every API style, though the
 * providers name and nest them differently. The record takes the counters as an argument and does
 * not work them out from the response.
 */
#include <gtest/gtest.h>

#include <string>

#include "autopilot/usage_record.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "json_text.hpp"

namespace tolvek::autopilot {
namespace {

using tolvek::test::j;

// The six numbers are prompt, cached, cache-write, completion, reasoning and total tokens, in that
// order.
TEST(UsageCounters, ReadPerStyleAndOnlyAsNonNegativeIntegers) {
  // Counters that are absent read as 0. The total is not added up from the others: 7 and 3 leave
  // it at 0.
  EXPECT_EQ(parse_usage_total_tokens(j(R"({"usage":{"prompt_tokens":7,"completion_tokens":3}})"), ApiStyle::chat_completions),
            (UsageCounters{7, 0, 0, 3, 0, 0}));
  // Only integers count: 12.0 and 1e2 are whole in value but written as floating point, so they
  // give 0, as do -1 and the string "4". The largest unsigned 64-bit value must pass without being
  // cut.
  EXPECT_EQ(parse_usage_total_tokens(
                j(R"({"usage":{"prompt_tokens":12.0,"completion_tokens":1e2,"total_tokens":-1,"prompt_tokens_details":{"cached_tokens":"4","cache_write_tokens":2},"completion_tokens_details":{"reasoning_tokens":18446744073709551615}}})"),
                ApiStyle::chat_completions),
            (UsageCounters{0, 0, 2, 0, 18446744073709551615u, 0}));
  EXPECT_EQ(parse_usage_total_tokens(
                j(R"({"usage":{"input_tokens":1,"input_tokens_details":{"cached_tokens":2,"cache_write_tokens":3},"output_tokens":4,"output_tokens_details":{"reasoning_tokens":5},"total_tokens":6}})"),
                ApiStyle::responses),
            (UsageCounters{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(parse_usage_total_tokens(
                j(R"({"usage":{"total_input_tokens":1,"total_cached_tokens":2,"cache_write_tokens":3,"total_output_tokens":4,"total_thought_tokens":5,"total_tokens":6}})"),
                ApiStyle::gemini_interactions),
            (UsageCounters{1, 2, 3, 4, 5, 6}));
  // A response that is not an object gives all zeros and no error.
  EXPECT_EQ(parse_usage_total_tokens(j("[]"), ApiStyle::responses), UsageCounters{});
}

TEST(AiRequestRecord, MembersInTheirOrder) {
  ProviderRequestTarget target{.provider = AiProvider::openai, .model = "gpt-5.6", .api_key = "sk-secret"};
  // The negative timestamp is there to show the clamp: -5 is written as 0.
  AiRequestMeasures m{.operation_id = "op", .stage = "capture_primary", .outcome = "http_error", .request_bytes = 10,
                      .response_bytes = 20, .headers_ms = 1, .body_ms = 2, .total_ms = 3, .status = 429,
                      .timestamp_unix_ms = -5};
  // The response says 9 input tokens but the counters passed are empty, and promptTokens must be
  // 0. Only the resolved model and the service tier come from the response.
  auto record = build_ai_request_record(target, ApiStyle::responses, m,
                                        j(R"({"model":"gpt-5.6-2026","service_tier":"default","usage":{"input_tokens":9}})"),
                                        UsageCounters{});
  const std::string text = json::serialize(boost::json::value(record));
  EXPECT_EQ(text,
            R"({"schemaVersion":1,"eventType":"ai_request","timestampUnixMs":0,"operationId":"op","stage":"capture_primary",)"
            R"("outcome":"http_error","provider":"openai","api":"responses","requestedModel":"gpt-5.6","resolvedModel":"gpt-5.6-2026",)"
            R"("requestBytes":10,"responseBytes":20,"headersMs":1,"bodyMs":2,"totalMs":3,"status":429,"serviceTier":"default",)"
            R"("imageDetail":"high","promptTokens":0,"cachedPromptTokens":0,"cacheWriteTokens":0,"completionTokens":0,"reasoningTokens":0,"totalTokens":0})");
  // The target holds the API key, and the record must never carry it.
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  // A null response leaves the members read from it null; imageDetail depends on the style and has
  // a value for responses but not for chat completions.
  auto plain = build_ai_request_record(target, ApiStyle::chat_completions, m, boost::json::value(), UsageCounters{});
  EXPECT_TRUE(plain["imageDetail"].is_null());
  EXPECT_TRUE(plain["resolvedModel"].is_null());
  EXPECT_TRUE(plain["serviceTier"].is_null());
}

}  // namespace
}  // namespace tolvek::autopilot
