#pragma once
// The provider and model of one own-key AI request, the three API styles a request can take, and
// the provider names that messages use. The provider settings fill a target; the request code only
// reads it.

#include <optional>
#include <string>
#include <string_view>

#include "records/enums.hpp"

namespace tolvek::autopilot {

using records::AiProvider;

struct ProviderRequestTarget {
  AiProvider provider = AiProvider::groq;
  std::string model;
  // The credential text; sent only in the style's key header, never logged or put in a message.
  std::string api_key;
  // The provider's API host as a URL without a trailing slash ("https://api.groq.com"); a
  // configuration value (tests point it at their fake).
  std::string api_host;
  // The checked chat-completions base of Alibaba Cloud ("https://<label>.<host>/compatible-mode/v1").
  std::optional<std::string> api_base;
  // The provider accepts a strict JSON-Schema response format for chat completions.
  bool structured_output = false;
};

enum class ApiStyle : unsigned char { chat_completions, responses, gemini_interactions };

// "chat_completions", "responses", "gemini_interactions".
std::string_view api_style_wire_name(ApiStyle style);

// "Groq", "OpenAI", "OpenRouter", "Google AI", "Alibaba Cloud".
std::string_view provider_display_name(AiProvider provider);

}  // namespace tolvek::autopilot
