#pragma once
// What the program knows about the five providers reached with the user's own key: names, model
// identifier rules and filters, reasoning efforts, output languages of models, the Alibaba Cloud API
// host rule and the chat-completions endpoints. Pure functions over constant tables.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/enums.hpp"
#include "records/model_lists.hpp"

namespace tolvek::providers {

using records::AiProvider;

// Groq, OpenAI, OpenRouter, Google AI, Alibaba Cloud: the order of views, migrations and documents.
inline constexpr std::array<AiProvider, 5> kAllProviders = {AiProvider::groq, AiProvider::openai,
                                                           AiProvider::openrouter, AiProvider::gemini,
                                                           AiProvider::alibaba};

std::string_view provider_wire_name(AiProvider provider);
// The name of the provider's credential entry and key-cache slot ("alibaba-us-global" for Alibaba Cloud).
std::string_view provider_key_name(AiProvider provider);
// "Groq", "OpenAI", "OpenRouter", "Google AI", "Alibaba Cloud".
std::string_view provider_display_name(AiProvider provider);
// The model a fresh settings file selects; empty for all but Groq.
std::string_view provider_default_model(AiProvider provider);

// The trimmed identifier, or "Choose a valid AI model".
Result<std::string> byok_validate_model_id(std::string_view text);
bool byok_is_chat_model(AiProvider provider, std::string_view model);
bool byok_model_is_usable(AiProvider provider, const records::ApiModel& model);

std::span<const std::string_view> byok_supported_reasoning_efforts(AiProvider provider, std::string_view model);
// The trimmed effort, or "<display name> <model> does not support reasoning effort <effort>".
Result<std::string> byok_validate_reasoning_effort(AiProvider provider, std::string_view model,
                                                   std::string_view effort);
std::optional<std::string> byok_effective_reasoning_effort(const std::map<std::string, std::string>& stored,
                                                           AiProvider provider, std::string_view model);

// "https://<label>.<US host>/compatible-mode/v1", or one of the host rule's messages.
Result<std::string> byok_validate_alibaba_api_host(AiProvider provider, std::string_view text);

// The 14 languages of a model restricted to them, or none for a model that answers in any.
std::optional<std::span<const std::string_view>> model_output_languages(std::string_view model);
bool provider_language_tag_supported(std::string_view model, std::string_view language_tag);

}  // namespace tolvek::providers
