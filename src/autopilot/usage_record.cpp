/*
 * Turns a provider's JSON reply and the measures of one request into a flat JSON record.
 * parse_usage_total_tokens picks one of three tables of JSON pointers by API style and reads six
 * counts through it. The builder does not read the counts from the document, so they have to be
 * parsed first and handed in. parse_usage_record parses nothing itself: it stamps the time, builds
 * the record and passes it to the callback.
 */
#include "autopilot/usage_record.hpp"

#include <array>

#include "base/clock.hpp"

namespace tolvek::autopilot {
namespace {

namespace bj = boost::json;

// The lookup reports a missing path through the error code rather than by throwing, so a reply
// without usage data, or a null document, counts as 0.
std::uint64_t counter_at(const bj::value& document, std::string_view pointer) {
  boost::system::error_code ec;
  const bj::value* v = document.find_pointer(pointer, ec);
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON stores a parsed 1200 as a signed integer and uses the unsigned kind only above the
  // signed range, so both kinds are accepted.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;  // null, text, negative, or written with a fraction or an exponent
}

bj::value string_member_or_null(const bj::value& document, std::string_view key) {
  if (const bj::object* o = document.if_object()) {
    if (auto it = o->find(key); it != o->end() && it->value().is_string()) return it->value();
  }
  return nullptr;
}

}  // namespace

UsageCounters parse_usage_total_tokens(const bj::value& document, ApiStyle style) {
  using Pointers = std::array<std::string_view, 6>;
  // The pointers stand in the member order of UsageCounters, because the return below fills that
  // struct by position. Swapping two entries in a table would swap two counters without a compile
  // error.
  static constexpr Pointers chat = {"/usage/prompt_tokens",
                                    "/usage/prompt_tokens_details/cached_tokens",
                                    "/usage/prompt_tokens_details/cache_write_tokens",
                                    "/usage/completion_tokens",
                                    "/usage/completion_tokens_details/reasoning_tokens",
                                    "/usage/total_tokens"};
  static constexpr Pointers responses = {"/usage/input_tokens",
                                         "/usage/input_tokens_details/cached_tokens",
                                         "/usage/input_tokens_details/cache_write_tokens",
                                         "/usage/output_tokens",
                                         "/usage/output_tokens_details/reasoning_tokens",
                                         "/usage/total_tokens"};
  static constexpr Pointers gemini = {"/usage/total_input_tokens", "/usage/total_cached_tokens",
                                      "/usage/cache_write_tokens", "/usage/total_output_tokens",
                                      "/usage/total_thought_tokens", "/usage/total_tokens"};
  // A style other than the two tested here reads the chat pointers.
  const Pointers& p = style == ApiStyle::responses ? responses
                      : style == ApiStyle::gemini_interactions ? gemini
                                                               : chat;
  return UsageCounters{counter_at(document, p[0]), counter_at(document, p[1]), counter_at(document, p[2]),
                       counter_at(document, p[3]), counter_at(document, p[4]), counter_at(document, p[5])};
}

bj::object build_ai_request_record(const ProviderRequestTarget& target, ApiStyle style,
                                     const AiRequestMeasures& m, const bj::value& document,
                                     const UsageCounters& c) {
  // A Boost.JSON object keeps insertion order, so the order of these assignments is the order of
  // the members in the output.
  bj::object r;
  r["schemaVersion"] = 1;
  r["eventType"] = "ai_request";
  // A negative time is recorded as 0.
  r["timestampUnixMs"] = m.timestamp_unix_ms < 0 ? 0 : m.timestamp_unix_ms;
  r["operationId"] = m.operation_id;
  r["stage"] = m.stage;
  r["outcome"] = m.outcome;
  r["provider"] = records::ai_provider_as_str(target.provider);
  r["api"] = api_style_name(style);
  r["requestedModel"] = target.model;
  // The model named in the reply, which may differ from the requested one; null when the reply
  // names none.
  r["resolvedModel"] = string_member_or_null(document, "model");
  r["requestBytes"] = m.request_bytes;
  r["responseBytes"] = m.response_bytes;
  r["headersMs"] = m.headers_ms;
  r["bodyMs"] = m.body_ms;
  r["totalMs"] = m.total_ms;
  r["status"] = m.status;
  r["serviceTier"] = string_member_or_null(document, "service_tier");
  // Both branches are wrapped as JSON values to share one type, and the member is present as null
  // for the other styles.
  r["imageDetail"] = style == ApiStyle::responses ? bj::value("high") : bj::value(nullptr);
  r["promptTokens"] = c.prompt_tokens;
  r["cachedPromptTokens"] = c.cached_prompt_tokens;
  r["cacheWriteTokens"] = c.cache_write_tokens;
  r["completionTokens"] = c.completion_tokens;
  r["reasoningTokens"] = c.reasoning_tokens;
  r["totalTokens"] = c.total_tokens;
  return r;
}

void parse_usage_record(const AiRequestRecorder& recorder, const ProviderRequestTarget& target, ApiStyle style,
                        AiRequestMeasures measures, const bj::value& document, const UsageCounters& counters) {
  // Calling an empty std::function throws, so this test comes before the call and also spares the
  // clock read and the build.
  if (!recorder) return;
  // The measures are a by-value copy, so the caller's own timestamp stays as it was.
  measures.timestamp_unix_ms = base::unix_ms_now();
  recorder(build_ai_request_record(target, style, measures, document, counters));
}

}  // namespace tolvek::autopilot
