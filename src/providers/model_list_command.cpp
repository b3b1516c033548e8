// byok_list_models: the provider's model list fetched with the user's key, filtered by the
// catalogue, sorted and kept as the provider's cachedModels while that key is still the one in use.
#include <fmt/format.h>

#include <boost/json/parse.hpp>

#include <algorithm>

#include "base/utf8.hpp"
#include "diagnostics/scrub.hpp"
#include "json/writer.hpp"
#include "http/reason_phrase.hpp"
#include "providers/build_mode.hpp"
#include "providers/catalogue.hpp"
#include "providers/command_args.hpp"
#include "providers/command_frame.hpp"
#include "providers/endpoints.hpp"
#include "providers/error_codes.hpp"

namespace tolvek::providers::detail {
namespace {

using desktop::CommandCall;
using desktop::JsonText;
using records::AiProvider;

// Model lists are a few hundred kilobytes; a larger answer is refused instead of held in memory.
constexpr std::size_t kModelListCap = 8 * 1024 * 1024;

struct KeyInUse {
  std::string key;
  std::optional<std::string> api_base;
};

Result<KeyInUse> read_key_in_use(desktop::App& app, ByokStore& store, AiProvider provider) {
  const std::string_view name = provider_display_name(provider);
  KeyInUse use;
  if (provider == AiProvider::alibaba) {
    // The key only ever goes to an API base that the host rule accepts as it is read now.
    StoredByokSettings settings;
    {
      std::lock_guard lock(store.settings_lock());
      settings = TRY(byok_store_load(app, store));
    }
    use.api_base = TRY(byok_validate_alibaba_api_host(
        provider, records::provider_settings(settings, provider).api_base_url.value_or("")));
  }
  auto key = TRY(byok_read_api_key(app, store, provider));
  if (!key) return fail(fmt::format("Add a {} API key first", name));
  use.key = std::move(*key);
  return use;
}

// The message of an error answer: the string at /error/message of a JSON body, else the whole body.
std::string error_message(const std::string& body) {
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(body, ec);
  if (!ec) {
    if (const auto* found = parsed.find_pointer("/error/message", ec); found && !ec && found->is_string())
      return std::string(found->get_string());
  }
  return body;
}

Result<std::vector<std::string>> usable_models(AiProvider provider, std::string_view body) {
  std::vector<std::string> ids;
  if (provider == AiProvider::gemini) {
    auto parsed = TRY(records::gemini_models_response_parse(body));
    for (const auto& model : parsed.models) {
      const auto& methods = model.supported_generation_methods;
      if (std::find(methods.begin(), methods.end(), "generateContent") == methods.end()) continue;
      std::string id = model.name.starts_with("models/") ? model.name.substr(7) : model.name;
      if (byok_is_chat_model(provider, id)) ids.push_back(std::move(id));
    }
  } else {
    auto parsed = TRY(records::models_response_parse(body));
    for (const auto& model : parsed.data)
      if (byok_model_is_usable(provider, model)) ids.push_back(model.id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Keeps the list only when the key cache still holds the key that fetched it.
Status cache_models(desktop::App& app, ByokStore& store, AiProvider provider, const std::string& key_in_use,
                    const std::vector<std::string>& ids) {
  std::lock_guard lock(store.settings_lock());
  StoredByokSettings settings = TRY(byok_store_load(app, store));
  auto cached = store.cached_key(provider);
  if (!cached || *cached != key_in_use) return {};
  records::provider_settings(settings, provider).cached_models = ids;
  TRY(byok_store_update(app, store, settings));
  TRY(byok_emit_settings_changed(app, store, settings));
  return {};
}

Awaitable<Result<JsonText>> list_models(desktop::App& app, std::shared_ptr<ByokStore> store, AiProvider provider) {
  const std::string_view name = provider_display_name(provider);
  // Every argument of a co_await is a named variable: g++ 12 destroys temporaries made inside a
  // co_await expression twice.
  auto read_key = [&app, store, provider]() -> Result<KeyInUse> {
    try {
      return read_key_in_use(app, *store, provider);
    } catch (...) {
      return fail(std::string(kByokStateUnavailable));  // the key read did not complete
    }
  };
  auto read = co_await on_blocking(app, std::move(read_key));
  KeyInUse use = CO_TRY(std::move(read));

  http::Request request;
  request.method = "GET";
  request.url = model_list_endpoint(provider, use.api_base);
  if (provider == AiProvider::gemini) request.headers.emplace_back("x-goog-api-key", use.key);
  else request.headers.emplace_back("Authorization", "Bearer " + use.key);
  // Providers echo the key they refused in their error texts: what reaches the page is redacted.
  auto outside_failure = [&use](std::string message) { return fail(diagnostics::redact_secrets(message, {use.key})); };
  auto sent = co_await store->client().send(std::move(request));
  if (!sent) co_return outside_failure(fmt::format("Could not reach the {} models API: {}", name, sent.error().message));
  http::Response response = std::move(*sent);
  auto read_body = co_await response.read_all(kModelListCap);
  if (!read_body)
    co_return outside_failure(fmt::format("Could not read the {} models response: {}", name, read_body.error().message));
  const std::string body = base::utf8_lossy(*read_body);
  const std::uint16_t status = response.status();
  if (status < 200 || status > 299)
    co_return outside_failure(fmt::format("{} models API returned {}: {}", name, http::status_with_phrase(status),
                                          error_message(body)));
  auto ids = usable_models(provider, body);
  if (!ids) co_return outside_failure(fmt::format("{} returned an invalid models response: {}", name, ids.error()));

  auto keep = [&app, store, provider, key = std::move(use.key), list = *ids] {
    return cache_models(app, *store, provider, key, list);
  };
  auto cached = co_await on_blocking(app, std::move(keep));
  CO_TRY(std::move(cached));
  boost::json::array answer;
  for (auto& id : *ids) answer.emplace_back(id);
  co_return JsonText{json::serialize(boost::json::value(std::move(answer)))};
}

}  // namespace

std::vector<desktop::CommandEntry> model_list_commands() {
  return {
      desktop::declare<ProviderArgs, std::vector<std::string>>(
          "byok_list_models", desktop::RunKind::async,
          [](CommandCall& call, ProviderArgs args) {
            auto store = store_arg(call);
            if (!store) return call.reply.fail(store.error());
            if (!byok_debug_build()) return call.reply.fail(kByokDebugOnly);
            answer_from_task(call, list_models(*call.app, std::move(*store), args.provider));
          },
          {.errors = {kByokDebugOnly}}),
  };
}

}  // namespace tolvek::providers::detail
