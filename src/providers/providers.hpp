#pragma once
// AI provider access as the rest of the program uses it: the managed provider store, the
// subsystem's commands, and the request target of an own-key AI request (which provider, model,
// key, API style, endpoint and reasoning effort to use), resolved from byok.json and the key store.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "records/enums.hpp"

namespace tolvek::providers {

class ByokStore;

// The provider and model of one own-key AI request. The key is a secret: never log, show or store it.
struct ProviderRequestTarget {
  std::string api_key;
  std::string model;
  // Alibaba Cloud only, and only an API base that the host rule accepts.
  std::optional<std::string> api_base_url;
  // The model is asked for a strict JSON-Schema response format (otherwise JSON-object mode).
  bool structured_output = false;
  records::AiProvider provider = records::AiProvider::groq;
};

enum class ApiStyle { chat_completions, responses, gemini_interactions };

// "chat_completions", "responses", "gemini_interactions".
std::string_view api_style_name(ApiStyle style);
// OpenAI with a model id beginning "gpt-5.6": Responses; Google AI: Gemini Interactions; else chat.
ApiStyle api_style_for(const ProviderRequestTarget& target);
// The URL a request of that style goes to (an API base, when the target has one, for chat completions).
Result<std::string> api_style_endpoint(ApiStyle style, const ProviderRequestTarget& target);

struct ResolvedRequestTarget {
  ProviderRequestTarget target;
  ApiStyle style = ApiStyle::chat_completions;
  std::string endpoint;
  // The effective reasoning effort of the selected model; none when the model has none (the capture
  // pipeline then uses "minimal").
  std::optional<std::string> reasoning_effort;
};

// Blocking (files and the credential store): run it on the App's blocking pool. Reads byok.json under
// the store's settings lock; a release build answers "BYOK_DEBUG_ONLY" once the file has been read.
Result<ResolvedRequestTarget> resolve_request_target(desktop::App& app);

// Creates the provider store, registers it with the App and, on the blocking pool, moves any
// plain-text key left in byok.json by an older version into the credential store (a release build
// drops it) and rewrites the file without it.
void start_byok_store(desktop::App& app);

// byok_settings, byok_select_provider, byok_select_model, byok_select_reasoning_effort,
// byok_save_api_base_url, byok_save_api_key, byok_remove_api_key, byok_list_models,
// ai_routing_settings, ai_routing_save.
std::vector<desktop::CommandEntry> provider_commands();

}  // namespace tolvek::providers
