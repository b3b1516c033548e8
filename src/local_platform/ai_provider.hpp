#pragma once
// The AI provider the local backend answers cloud actions with: provider, model and key from the
// environment, or else from "ai" in config.json of the state folder (which must stay private to its
// owner: a file that others may read is refused). The key is a secret: never logged or shown.
//
//   TOLVEK_LOCAL_AI_PROVIDER   groq | openai | openrouter | gemini | alibaba
//   TOLVEK_LOCAL_AI_MODEL      the provider's model id
//   TOLVEK_LOCAL_AI_API_KEY    the key
//   TOLVEK_LOCAL_AI_API_BASE   Alibaba Cloud's API base (required there, unused elsewhere)
//   TOLVEK_LOCAL_AI_ORIGIN     another origin serving the provider's API (a compatible proxy)
//   TOLVEK_LOCAL_AI_CA_FILE    a PEM file trusted for that origin besides the system's authorities
//   TOLVEK_LOCAL_AI_TRANSCRIPTION_MODEL  the provider's speech-to-text model for Listen (optional:
//                              each provider that offers one has a default, see speech_to_text.hpp)
// config.json: {"ai": {"provider", "model", "apiKey", "apiBase", "origin", "caFile",
// "transcriptionModel"}}.

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_paths.hpp"
#include "base/result.hpp"
#include "records/enums.hpp"

namespace tolvek::local_platform {

struct AiProviderConfig {
  records::AiProvider provider = records::AiProvider::openai;
  std::string model;
  std::string api_key;
  std::optional<std::string> api_base;
  std::string origin;   // empty: the provider's own
  std::string ca_file;  // empty: the system's authorities only
  std::optional<std::string> transcription_model;  // none: the provider's default, if it has one
};

// None when neither the environment nor the file names a provider with a key; an error for a
// half-given or unreadable configuration.
Result<std::optional<AiProviderConfig>> load_ai_provider_config(const std::filesystem::path& state_dir,
                                                                const base::EnvLookup& env = base::process_env());

// Points the provider code at the configured origin and authority (when given).
void apply_provider_hosts(const AiProviderConfig& config);

}  // namespace tolvek::local_platform
