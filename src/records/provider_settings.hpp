#pragma once
// byok.json (the user's own provider settings), the provider preferences exchanged with the
// platform, and the settings views the provider commands answer with.
//
// A plain-text "apiKey" left by older versions is read so that the provider store can move it into
// the credential store, and is never written by any writer here. Reader failures on these records
// never quote a text value found in the input, since that text may be a key typed into the wrong
// field.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/enums.hpp"

namespace tolvek::records {

struct StoredProviderSettings {
  std::optional<std::string> api_base_url;
  // Legacy plain-text key: read, never written.
  std::optional<std::string> api_key;
  std::uint64_t api_key_length = 0;
  std::vector<std::string> cached_models;
  std::map<std::string, std::string> reasoning_efforts;
  std::string selected_model;
  bool operator==(const StoredProviderSettings&) const = default;
};

// Each default resets the member, so that a provider object read over the groq defaults holds only
// what the file says.
constexpr auto json_record(std::type_identity<StoredProviderSettings>) {
  namespace j = tolvek::json;
  using P = StoredProviderSettings;
  return j::record<P>(
      "StoredProviderSettings",
      j::defaulted("apiBaseUrl", &P::api_base_url).default_to([] { return std::optional<std::string>{}; }),
      j::legacy("apiKey", &P::api_key).default_to([] { return std::optional<std::string>{}; }),
      j::defaulted("apiKeyLength", &P::api_key_length).default_to([] { return std::uint64_t{0}; }),
      j::defaulted("cachedModels", &P::cached_models).default_to([] { return std::vector<std::string>{}; }),
      j::defaulted("reasoningEfforts", &P::reasoning_efforts).default_to([] {
        return std::map<std::string, std::string>{};
      }),
      j::defaulted("selectedModel", &P::selected_model).default_to([] { return std::string{}; }));
}

// groq's settings when byok.json has none: the default model, nothing else.
StoredProviderSettings byok_default_provider_settings();

struct StoredByokSettings {
  std::optional<std::string> credential_service;
  AiProvider active_provider = AiProvider::groq;
  StoredProviderSettings openai;
  StoredProviderSettings openrouter;
  StoredProviderSettings gemini;
  StoredProviderSettings alibaba_us_global;
  StoredProviderSettings groq = byok_default_provider_settings();
  bool operator==(const StoredByokSettings&) const = default;
};

constexpr auto json_record(std::type_identity<StoredByokSettings>) {
  namespace j = tolvek::json;
  using S = StoredByokSettings;
  return j::record<S>("StoredByokSettings", j::defaulted("credentialService", &S::credential_service),
                      j::defaulted("activeProvider", &S::active_provider), j::defaulted("openai", &S::openai),
                      j::defaulted("openrouter", &S::openrouter), j::defaulted("gemini", &S::gemini),
                      j::defaulted("alibabaUsGlobal", &S::alibaba_us_global),
                      j::defaulted("groq", &S::groq).default_to(&byok_default_provider_settings));
}

// The settings of one provider inside the record.
const StoredProviderSettings& provider_settings(const StoredByokSettings& settings, AiProvider provider);
StoredProviderSettings& provider_settings(StoredByokSettings& settings, AiProvider provider);
// Whether any provider still holds a legacy plain-text key (the file must not be written then).
bool has_legacy_api_key(const StoredByokSettings& settings);

// A whole byok.json (one value, only blanks after it).
Result<StoredByokSettings> stored_byok_settings_parse(std::string_view text);
Result<StoredProviderSettings> stored_provider_settings_from_value(const boost::json::value& value);
// Indented; "apiKey" is never written.
std::string stored_byok_settings_to_json_pretty(const StoredByokSettings& settings);

// The preferences the platform keeps; read from a parsed value only.
struct Preferences {
  AiProvider active_provider = AiProvider::groq;
  std::map<std::string, StoredProviderSettings> providers;
  bool operator==(const Preferences&) const = default;
};

constexpr auto json_record(std::type_identity<Preferences>) {
  namespace j = tolvek::json;
  using P = Preferences;
  return j::record<P>("Preferences", j::required("activeProvider", &P::active_provider),
                      j::required("providers", &P::providers));
}

Result<Preferences> byok_preferences_from_value(const boost::json::value& value);

// Only written.
struct ProviderSettingsView {
  std::optional<std::string> api_base_url;
  bool api_key_configured = false;
  std::uint64_t api_key_length = 0;
  std::vector<std::string> cached_models;
  AiProvider id = AiProvider::groq;
  bool ready = false;
  std::optional<std::string> reasoning_effort;
  std::string selected_model;
  std::vector<std::string> supported_reasoning_efforts;
};

constexpr auto json_record(std::type_identity<ProviderSettingsView>) {
  namespace j = tolvek::json;
  using V = ProviderSettingsView;
  return j::record<V>("ProviderSettingsView", j::optional("apiBaseUrl", &V::api_base_url),
                      j::required("apiKeyConfigured", &V::api_key_configured),
                      j::required("apiKeyLength", &V::api_key_length),
                      j::required("cachedModels", &V::cached_models), j::required("id", &V::id),
                      j::required("ready", &V::ready), j::optional("reasoningEffort", &V::reasoning_effort),
                      j::required("selectedModel", &V::selected_model),
                      j::required("supportedReasoningEfforts", &V::supported_reasoning_efforts));
}

struct ByokSettingsView {
  AiProvider active_provider = AiProvider::groq;
  std::vector<ProviderSettingsView> providers;
};

constexpr auto json_record(std::type_identity<ByokSettingsView>) {
  namespace j = tolvek::json;
  using V = ByokSettingsView;
  return j::record<V>("ByokSettingsView", j::required("activeProvider", &V::active_provider),
                      j::required("providers", &V::providers));
}

std::string provider_settings_view_to_json(const ProviderSettingsView& view);
void byok_settings_view_to_json(json::TextWriter& writer, const ByokSettingsView& view);
// The command result body.
Result<std::string> byok_settings_to_json(ByokSettingsView view);

// Reader failures as the provider records report them: every text value the input held is left out.
std::string redact_found_text(std::string_view message);

}  // namespace tolvek::records
