/*
 * Connects the provider code to the App: it joins the command groups into one list, creates the
 * shared ByokStore and resolves the stored settings into a ready request target. start_byok_store
 * has to run before resolve_request_target, which finds the store only as a managed object and
 * fails without it.
 */
#include <iterator>

#include "diagnostics/log.hpp"
#include "providers/catalogue.hpp"
#include "providers/command_frame.hpp"
#include "providers/endpoints.hpp"
#include "providers/provider_clients.hpp"
#include "providers/provider_hosts.hpp"

namespace tolvek::providers {
namespace {

void append(std::vector<desktop::CommandEntry>& into, std::vector<desktop::CommandEntry> entries) {
  into.insert(into.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

}  // namespace

std::vector<desktop::CommandEntry> provider_commands() {
  std::vector<desktop::CommandEntry> entries;
  append(entries, detail::selection_commands());
  append(entries, detail::key_commands());
  append(entries, detail::model_list_commands());
  append(entries, detail::ai_routing_commands());
  return entries;
}

void start_byok_store(desktop::App& app) {
  auto store = std::make_shared<ByokStore>(make_provider_settings_client(app.workers().executor()));
  app.manage(store);
  // The job holds its own reference to the store but only a plain reference to the App, which must
  // therefore outlive it. A failed migration is logged and start-up goes on.
  app.blocking().spawn([&app, store] {
    if (auto repaired = byok_migrate_legacy_keys_at_startup(app, *store); !repaired)
      TOLVEK_LOG_DIAGNOSTIC("Could not move plain-text provider keys out of byok.json: {}", repaired.error());
  });
}

Result<ResolvedRequestTarget> resolve_request_target(desktop::App& app) {
  auto store = app.managed<ByokStore>();
  if (!store) return fail("the provider store is not registered");
  // One reading of byok.json gives the model and its effort, so that they always belong together.
  StoredByokSettings settings;
  {
    // The lock covers only the load; the steps below work on the local copy.
    std::lock_guard lock(store->settings_lock());
    settings = TRY(byok_store_load(app, *store));
  }
  ResolvedRequestTarget resolved;
  resolved.target = TRY(byok_request_target_from(app, *store, settings));
  // Order matters: the style is derived from the finished target, and the endpoint from both.
  resolved.style = api_style_for(resolved.target);
  resolved.endpoint = TRY(api_style_endpoint(resolved.style, resolved.target));
  // The entry is looked up by the resolved target's provider, so the effort matches the model the
  // request will name.
  const auto& entry = records::provider_settings(settings, resolved.target.provider);
  resolved.reasoning_effort =
      byok_effective_reasoning_effort(entry.reasoning_efforts, resolved.target.provider, resolved.target.model);
  return resolved;
}

}  // namespace tolvek::providers
