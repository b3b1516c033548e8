// The AI routing document kept on the platform (passed through unchanged, every build) and the
// synchronisation of the account's own-key preferences with byok.json (debug builds).
#include "json/writer.hpp"
#include "providers/build_mode.hpp"
#include "providers/command_frame.hpp"
#include "providers/error_codes.hpp"
#include "providers/platform_access.hpp"

namespace tolvek::providers::detail {
namespace {

using desktop::CommandCall;
using desktop::JsonText;

constexpr std::string_view kRoutingPath = "ai/routing";
constexpr std::string_view kPreferencesPath = "me/debug-ai-preferences";

Awaitable<Result<std::unique_ptr<PlatformCall>>> begin_platform_call(desktop::App& app) {
  auto platform = app.store<PlatformAccess>();
  if (!platform) co_return fail(std::string(kPlatformNotConfigured));
  co_return co_await platform->begin(app);
}

Awaitable<Result<JsonText>> routing_request(desktop::App& app, std::string method,
                                            std::optional<boost::json::value> body) {
  auto begun = co_await begin_platform_call(app);
  auto call = CO_TRY(std::move(begun));
  std::string path(kRoutingPath);
  auto answer = co_await call->request(std::move(method), std::move(path), std::move(body));
  boost::json::value document = CO_TRY(std::move(answer));
  co_return JsonText{json::serialize(document)};
}

}  // namespace

Awaitable<Result<ByokSettingsView>> fetch_debug_ai_preferences(desktop::App& app, std::shared_ptr<ByokStore> store) {
  if (!byok_debug_build()) co_return fail(std::string(kByokDebugOnly));
  auto update_guard = co_await store->update_lock().lock();
  auto begun = co_await begin_platform_call(app);
  auto call = CO_TRY(std::move(begun));
  // Every argument of a co_await is a named variable: g++ 12 destroys temporaries made inside a
  // co_await expression twice.
  std::string get = "GET", post = "POST", path(kPreferencesPath);
  std::optional<boost::json::value> no_body;
  auto fetched = co_await call->request(std::move(get), path, std::move(no_body));
  boost::json::value remote = CO_TRY(std::move(fetched));

  auto load = [&app, store]() -> Result<StoredByokSettings> {
    std::lock_guard lock(store->settings_lock());
    return byok_store_load(app, *store);
  };
  auto loaded = co_await on_blocking(app, std::move(load));
  StoredByokSettings local = CO_TRY(std::move(loaded));
  if (remote.is_null()) {
    std::optional<boost::json::value> document = boost::json::value(byok_preferences_document(local));
    auto posted = co_await call->request(std::move(post), path, std::move(document));
    CO_TRY(std::move(posted));
  }

  auto save = [&app, store, remote]() -> Result<ByokSettingsView> {
    std::lock_guard lock(store->settings_lock());
    StoredByokSettings settings = TRY(byok_store_load(app, *store));
    if (!remote.is_null()) {
      TRY(byok_apply_platform_preferences(settings, remote));
      TRY(byok_store_update(app, *store, settings));
    } else if (records::has_legacy_api_key(settings)) {
      TRY(byok_store_update(app, *store, settings));
    }
    return byok_emit_settings_changed(app, *store, settings);
  };
  auto view = co_await on_blocking(app, std::move(save));
  co_return view;
}

std::vector<desktop::CommandEntry> ai_routing_commands() {
  return {
      {"ai_routing_settings", desktop::RunKind::async,
       [](CommandCall& call) {
         if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
         answer_from_task(call, routing_request(*call.app, "GET", std::nullopt));
       }},
      {"ai_routing_save", desktop::RunKind::async,
       [](CommandCall& call) {
         auto group = desktop::json_arg<std::string>(call, call.name, "group");
         if (!group) return call.reply.fail(group.error());
         auto profile = desktop::json_arg<std::string>(call, call.name, "profileId");
         if (!profile) return call.reply.fail(profile.error());
         auto revision = desktop::json_arg<std::uint64_t>(call, call.name, "revision");
         if (!revision) return call.reply.fail(revision.error());
         if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
         boost::json::object body;
         body["group"] = *group;
         body["profile_id"] = *profile;
         body["revision"] = *revision;
         answer_from_task(call, routing_request(*call.app, "POST", boost::json::value(std::move(body))));
       }},
  };
}

}  // namespace tolvek::providers::detail
