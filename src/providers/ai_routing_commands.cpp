// The AI routing document kept on the platform (passed through unchanged, every build) and the
// synchronisation of the account's own-key preferences with byok.json (debug builds).
#include <cstdint>
#include <string>
#include <type_traits>

#include "desktop/command_contract.hpp"
#include "json/writer.hpp"
#include "providers/build_mode.hpp"
#include "providers/command_frame.hpp"
#include "providers/error_codes.hpp"
#include "providers/platform_access.hpp"
#include "records/ai_routing.hpp"

namespace tolvek::providers::detail {
namespace {

using desktop::CommandCall;
using desktop::JsonText;

constexpr std::string_view kRoutingPath = "ai/routing";

// The arguments as the command receives them; the record below maps "profileId" to profile_id, and
// the save handler writes it under the platform's spelling "profile_id".
struct RoutingSaveArgs {
  std::string group;
  std::string profile_id;
  std::uint64_t revision = 0;
};
constexpr auto json_record(std::type_identity<RoutingSaveArgs>) {
  namespace j = tolvek::json;
  using A = RoutingSaveArgs;
  return j::record<A>("AiRoutingSaveArgs", j::required("group", &A::group), j::required("profileId", &A::profile_id),
                      j::required("revision", &A::revision));
}

Awaitable<Result<std::unique_ptr<PlatformCall>>> begin_platform_call(desktop::App& app) {
  auto platform = app.managed<PlatformAccess>();
  if (!platform) co_return fail(std::string(kPlatformNotConfigured));
  co_return co_await platform->begin(app);
}

// The answer is parsed and serialised again, so its content is kept but not necessarily its
// spacing. Failures to begin the call and failures of the request both come back as the error.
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

// The platform's document wins when there is one: it is applied to the local settings and stored.
// A null answer means it has none, and then the local preferences are posted instead.
Awaitable<Result<ByokSettingsView>> fetch_debug_ai_preferences(desktop::App& app, std::shared_ptr<ByokStore> store) {
  if (!byok_debug_build()) co_return fail(std::string(kByokDebugOnly));
  // Held to the end, across the network calls, so two synchronisations cannot interleave. The
  // settings lock is different: it is taken only inside the blocking steps, never across a
  // suspension.
  auto update_guard = co_await store->update_lock().lock();
  auto begun = co_await begin_platform_call(app);
  auto call = CO_TRY(std::move(begun));
  // Every argument of a co_await is a named variable: g++ 12 destroys temporaries made inside a
  // co_await expression twice.
  std::string get = "GET", post = "POST", path(kAiPreferencesPath);
  std::optional<boost::json::value> no_body;
  auto fetched = co_await call->request(std::move(get), path, std::move(no_body));
  boost::json::value remote = CO_TRY(std::move(fetched));

  // Captures the shared pointer by value, which keeps the store alive while the step runs on
  // another thread.
  auto load = [&app, store]() -> Result<StoredByokSettings> {
    std::lock_guard lock(store->settings_lock());
    return byok_store_load(app, *store);
  };
  auto loaded = co_await on_blocking(app, std::move(load));
  StoredByokSettings local = CO_TRY(std::move(loaded));
  if (remote.is_null()) {
    std::optional<boost::json::value> document = boost::json::value(byok_preferences_document(local));
    // A failed upload ends the synchronisation here, before anything local is written.
    auto posted = co_await call->request(std::move(post), path, std::move(document));
    CO_TRY(std::move(posted));
  }

  auto save = [&app, store, remote]() -> Result<ByokSettingsView> {
    std::lock_guard lock(store->settings_lock());
    // Loaded afresh instead of reusing the earlier copy: the settings lock was free during the
    // upload, and a change made meanwhile would be overwritten.
    StoredByokSettings settings = TRY(byok_store_load(app, *store));
    if (!remote.is_null()) {
      // Works on the loaded copy, so a document that cannot be applied returns before the store is
      // updated.
      TRY(byok_apply_platform_preferences(settings, remote));
      TRY(byok_store_update(app, *store, settings));
    } else if (records::has_legacy_api_key(settings)) {
      TRY(byok_store_update(app, *store, settings));
    }
    // Reached on every successful path, so the change is announced even when nothing was written,
    // and still under the settings lock.
    return byok_emit_settings_changed(app, *store, settings);
  };
  auto view = co_await on_blocking(app, std::move(save));
  co_return view;
}

std::vector<desktop::CommandEntry> ai_routing_commands() {
  // The platform's errors are handed on as they come; these are the ones of the request itself.
  const desktop::CommandAccess access{.errors = {kPlatformNotConfigured, base::kAuthRequired, base::kAccountChanged,
                                                 base::kNetworkUnavailable, kInvalidPlatformResponse}};
  return {
      desktop::declare<desktop::NoArgs, records::AiRoutingSettings>(
          "ai_routing_settings", desktop::RunKind::async,
          [](CommandCall& call, desktop::NoArgs) {
            // The request needs the application to find the platform access, so a call without one
            // is answered here and starts no task.
            if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
            answer_from_task(call, routing_request(*call.app, "GET", std::nullopt));
          },
          access),
      desktop::declare<RoutingSaveArgs, records::AiRoutingSettings>(
          "ai_routing_save", desktop::RunKind::async,
          [](CommandCall& call, RoutingSaveArgs args) {
            if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
            // Built by hand because the platform's member names differ from the command's:
            // {"group", "profileId", "revision"} becomes {"group", "profile_id", "revision"}.
            boost::json::object body;
            body["group"] = std::move(args.group);
            body["profile_id"] = std::move(args.profile_id);
            body["revision"] = args.revision;
            answer_from_task(call, routing_request(*call.app, "POST", boost::json::value(std::move(body))));
          },
          access),
  };
}

}  // namespace tolvek::providers::detail
