/*
 * Builds request URLs by appending fixed paths to the origins from provider_hosts(). For an AI
 * request, api_style_for picks the style and api_style_endpoint turns it into a URL, handing chat
 * completions on to byok_chat_completions_endpoint. Model lists skip the style and go through
 * model_list_endpoint. The hosts are read afresh on each call, so nothing is cached here.
 */
#include "providers/endpoints.hpp"

#include "providers/catalogue.hpp"
#include "providers/provider_hosts.hpp"

namespace tolvek::providers {
namespace {

using records::AiProvider;

// Where requests to an accepted Alibaba Cloud base go: the base itself, or (test builds) the same
// path on the fake's origin.
std::string alibaba_request_base(const std::string& base, const ProviderHosts& hosts) {
  if (hosts.alibaba_origin_override.empty()) return base;
  // The search starts at index 8, past the slashes of the scheme. With a host of 11 characters
  // followed by "/v1", it finds the slash at 19 and "/v1" is kept behind the override origin; a
  // base without a path gives the bare origin.
  const std::size_t path = base.find('/', std::string_view("https://").size());
  return hosts.alibaba_origin_override + (path == std::string::npos ? std::string() : base.substr(path));
}

}  // namespace

std::string_view api_style_name(ApiStyle style) {
  switch (style) {
    case ApiStyle::chat_completions: return "chat_completions";
    case ApiStyle::responses: return "responses";
    case ApiStyle::gemini_interactions: return "gemini_interactions";
  }
  return "chat_completions";
}

ApiStyle api_style_for(const ProviderRequestTarget& target) {
  // The provider is checked as well as the prefix: "gpt-5.6-x" under openai gives responses, while
  // the same id under openrouter falls through to chat completions.
  if (target.provider == AiProvider::openai && target.model.starts_with("gpt-5.6")) return ApiStyle::responses;
  if (target.provider == AiProvider::gemini) return ApiStyle::gemini_interactions;
  return ApiStyle::chat_completions;
}

Result<std::string> byok_chat_completions_endpoint(const ProviderRequestTarget& target) {
  const ProviderHosts hosts = provider_hosts();
  // A base wins over the fixed hosts whatever the provider. The path is appended as is, so the
  // base must not end in a slash.
  if (target.api_base_url) {
    const std::string base = target.provider == AiProvider::alibaba
                                 ? alibaba_request_base(*target.api_base_url, hosts)
                                 : *target.api_base_url;
    return base + "/chat/completions";
  }
  switch (target.provider) {
    case AiProvider::groq: return hosts.groq + "/openai/v1/chat/completions";
    case AiProvider::openai: return hosts.openai + "/v1/chat/completions";
    case AiProvider::openrouter: return hosts.openrouter + "/api/v1/chat/completions";
    case AiProvider::gemini: return fail("Gemini uses the native Interactions API");
    case AiProvider::alibaba: return fail("Alibaba Cloud uses its configured regional API base");
  }
  return fail("unknown provider");
}

Result<std::string> api_style_endpoint(ApiStyle style, const ProviderRequestTarget& target) {
  switch (style) {
    case ApiStyle::chat_completions: return byok_chat_completions_endpoint(target);
    case ApiStyle::responses:
      if (target.provider != AiProvider::openai) return fail("Responses API is only selected for supported providers");
      // A base in the target is not consulted for this style; the request goes to the OpenAI
      // origin.
      return provider_hosts().openai + "/v1/responses";
    case ApiStyle::gemini_interactions:
      if (target.provider != AiProvider::gemini) return fail("Interactions API is only selected for Gemini");
      return provider_hosts().gemini + "/v1beta/interactions";
  }
  return fail("unknown API style");
}

std::string model_list_endpoint(AiProvider provider, const std::optional<std::string>& api_base) {
  const ProviderHosts hosts = provider_hosts();
  switch (provider) {
    case AiProvider::groq: return hosts.groq + "/openai/v1/models";
    case AiProvider::openai: return hosts.openai + "/v1/models";
    case AiProvider::openrouter: return hosts.openrouter + "/api/v1/models";
    // One page of up to 1000 models covers Google AI's whole list.
    case AiProvider::gemini: return hosts.gemini + "/v1beta/models?pageSize=1000";
    // The base has to be resolved beforehand: read_key_in_use validates it and fails before a
    // request is built if it is not accepted.
    case AiProvider::alibaba: return alibaba_request_base(api_base.value_or(""), hosts) + "/models";
  }
  return {};
}

}  // namespace tolvek::providers
