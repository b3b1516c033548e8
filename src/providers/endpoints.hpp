#pragma once
// The URLs of the providers' APIs: chat completions, the OpenAI Responses API, the Gemini
// Interactions API and the model lists.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "providers/providers.hpp"

namespace tolvek::providers {

// The target's API base + "/chat/completions" when it has one, else the provider's fixed endpoint.
// Google AI has none, and Alibaba Cloud needs its API base: asking for either is the caller's error.
Result<std::string> byok_chat_completions_endpoint(const ProviderRequestTarget& target);

// The model list of the provider; `api_base` is Alibaba Cloud's accepted API base.
std::string model_list_endpoint(records::AiProvider provider, const std::optional<std::string>& api_base);

}  // namespace tolvek::providers
