#pragma once
// The request bodies of the three API styles (chat completions with the providers' own fields,
// OpenAI Responses, Gemini Interactions) and the prompt-cache key. Pure functions; objects keep
// their keys in the order written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "autopilot/model_rules.hpp"
#include "autopilot/provider_target.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::autopilot {

// The inputs every body builder takes, in the order the builders read them.
struct BodyInputs {
  std::string_view system_prompt;
  std::string_view user_text;
  std::optional<base::ByteView> screenshot;  // PNG bytes
  std::uint32_t max_output_tokens = 0;
  std::string_view reasoning_effort;
};

// "tolvek-" and the SipHash-1-3 (zero key) of the text and a 0xFF byte, in lower-case hex.
std::string prompt_cache_key(std::string_view text);

// The chat-completions body, extras included, streaming fields not.
boost::json::object build_chat_completions_body(const ProviderRequestTarget& target, const BodyInputs& in);
// Adds the provider's own fields after the body's base keys.
void add_provider_request_extras(const ProviderRequestTarget& target, std::string_view system_prompt,
                                 std::string_view reasoning_effort, boost::json::object& body);
// Fails only when the model gets no effort (the style choice rules that out).
Result<boost::json::object> build_responses_body(const ProviderRequestTarget& target, const BodyInputs& in);
boost::json::object build_gemini_interactions_body(const ProviderRequestTarget& target, const BodyInputs& in,
                                                   boost::json::value schema);
// The Interactions thinking level: the effort, with "minimal" raised to "low" on the models that refuse it.
std::string gemini_thinking_level(std::string_view model, std::string_view effort);

// The body of a request in the given style (the capture response schema where the style needs it).
Result<boost::json::object> build_request_body(ApiStyle style, const ProviderRequestTarget& target,
                                               const BodyInputs& in);

}  // namespace tolvek::autopilot
