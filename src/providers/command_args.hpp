/*
 * Each struct is paired with a json_record overload that binds its JSON keys to its members, and a
 * command entry names the struct as its argument type. The overloads take an empty
 * std::type_identity tag, so no instance is needed to pick one. They share the namespace of their
 * structs, where argument-dependent lookup through the tag can find them.
 */
#pragma once
// The argument records of the own-key commands, as the page sends them.

#include <string>
#include <type_traits>

#include "json/codec.hpp"
#include "records/provider_settings.hpp"

namespace tolvek::providers::detail {

struct ProviderArgs {
  records::AiProvider provider{};
};
constexpr auto json_record(std::type_identity<ProviderArgs>) {
  namespace j = tolvek::json;
  return j::record<ProviderArgs>("ByokProviderArgs", j::required("provider", &ProviderArgs::provider));
}

struct SaveKeyArgs {
  records::AiProvider provider{};
  // The byok_save_api_key handler copies the trimmed key into a HeldSecret and then wipes this
  // member, so nothing may read it after that.
  std::string api_key;
};
constexpr auto json_record(std::type_identity<SaveKeyArgs>) {
  namespace j = tolvek::json;
  // wipe_key_argument looks up "apiKey" by the same literal name to overwrite the key in the
  // parsed payload; renaming it here alone would leave that copy unwiped.
  return j::record<SaveKeyArgs>("ByokSaveApiKeyArgs", j::required("provider", &SaveKeyArgs::provider),
                                j::required("apiKey", &SaveKeyArgs::api_key));
}

struct ModelArgs {
  records::AiProvider provider{};
  std::string model;
};
constexpr auto json_record(std::type_identity<ModelArgs>) {
  namespace j = tolvek::json;
  return j::record<ModelArgs>("ByokModelArgs", j::required("provider", &ModelArgs::provider),
                              j::required("model", &ModelArgs::model));
}

struct ReasoningEffortArgs {
  records::AiProvider provider{};
  std::string model;
  std::string reasoning_effort;
};
constexpr auto json_record(std::type_identity<ReasoningEffortArgs>) {
  namespace j = tolvek::json;
  using A = ReasoningEffortArgs;
  return j::record<A>("ByokReasoningEffortArgs", j::required("provider", &A::provider), j::required("model", &A::model),
                      j::required("reasoningEffort", &A::reasoning_effort));
}

struct ApiBaseUrlArgs {
  records::AiProvider provider{};
  std::string api_base_url;
};
constexpr auto json_record(std::type_identity<ApiBaseUrlArgs>) {
  namespace j = tolvek::json;
  return j::record<ApiBaseUrlArgs>("ByokApiBaseUrlArgs", j::required("provider", &ApiBaseUrlArgs::provider),
                                   j::required("apiBaseUrl", &ApiBaseUrlArgs::api_base_url));
}

}  // namespace tolvek::providers::detail
