/*
 * Maps an API style or a provider to a fixed string. The switches have no default label, so
 * compilers can warn about an enumerator without a case; the return after each switch catches
 * values outside the enumeration.
 */
#include "autopilot/provider_target.hpp"

namespace tolvek::autopilot {

std::string_view api_style_wire_name(ApiStyle style) {
  switch (style) {
    case ApiStyle::chat_completions: return "chat_completions";
    case ApiStyle::responses: return "responses";
    case ApiStyle::gemini_interactions: return "gemini_interactions";
  }
  return "chat_completions";
}

std::string_view provider_display_name(AiProvider provider) {
  switch (provider) {
    case AiProvider::groq: return "Groq";
    case AiProvider::openai: return "OpenAI";
    case AiProvider::openrouter: return "OpenRouter";
    case AiProvider::gemini: return "Google AI";
    case AiProvider::alibaba: return "Alibaba Cloud";
  }
  return "Groq";
}

}  // namespace tolvek::autopilot
