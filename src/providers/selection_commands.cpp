// byok_settings and the four selection commands: the change is written to the account's preferences
// on the platform first, then applied to a freshly loaded byok.json, saved and announced.
#include <functional>

#include "providers/build_mode.hpp"
#include "providers/catalogue.hpp"
#include "providers/command_args.hpp"
#include "providers/command_frame.hpp"
#include "providers/error_codes.hpp"
#include "providers/platform_access.hpp"

namespace tolvek::providers::detail {
namespace {

using desktop::CommandCall;
using desktop::JsonText;
using records::AiProvider;

// The command's change to a loaded copy of the settings.
using Change = std::function<Status(StoredByokSettings&)>;

// Runs in two halves around the platform request. The first loads a copy, applies the change and
// turns the result into a preferences document; the second loads the settings again, applies that
// same document, stores it and answers with the resulting view. The change itself therefore runs
// once, on the copy, and byok.json receives its effect only through the document.
Awaitable<Result<JsonText>> preference_update(desktop::App& app, std::shared_ptr<ByokStore> store, Change change) {
  // Held in the coroutine frame until the end, request included, so updates of one store run one
  // after another. Without it, two commands could load the same settings and the later request
  // would carry a document that lacks the earlier change.
  auto update_guard = co_await store->update_lock().lock();
  auto platform = app.managed<PlatformAccess>();
  if (!platform) co_return fail(std::string(kPlatformNotConfigured));
  auto begun = co_await platform->begin(app);
  auto call = CO_TRY(std::move(begun));

  // Every argument of a co_await is a named variable: g++ 12 destroys temporaries made inside a
  // co_await expression twice.
  auto load = [&app, store]() -> Result<StoredByokSettings> {
    // This lock is a blocking one, taken inside the function handed to on_blocking and released
    // when that function returns, so it is not held across a co_await.
    std::lock_guard lock(store->settings_lock());
    return byok_store_load(app, *store);
  };
  auto loaded = co_await on_blocking(app, std::move(load));
  StoredByokSettings copy = CO_TRY(std::move(loaded));
  // A change may refuse, as the reasoning effort one does when the selected model differs. It does
  // so here, before anything is sent or stored.
  CO_TRY(change(copy));
  boost::json::value document = byok_preferences_document(copy);

  std::string method = "POST", path(kAiPreferencesPath);
  auto posted = co_await call->request(std::move(method), std::move(path), document);
  // A failed request ends the command here, with byok.json still untouched.
  CO_TRY(std::move(posted));

  auto save = [&app, store, document]() -> Result<ByokSettingsView> {
    std::lock_guard lock(store->settings_lock());
    // The settings lock was free during the request, so the file may have changed since the first
    // load. Saving the earlier copy would overwrite such a change; applying the document to a
    // fresh load limits the write to what the document carries.
    StoredByokSettings fresh = TRY(byok_store_load(app, *store));
    TRY(byok_apply_platform_preferences(fresh, document));
    TRY(byok_store_update(app, *store, fresh));
    return byok_emit_settings_changed(app, *store, fresh);
  };
  auto view = co_await on_blocking(app, std::move(save));
  co_return view_answer(std::move(view));
}

// The frame of a selection command: arguments, the input check (every build), the build gate.
void run_selection(CommandCall& call, Result<Change> checked) {
  // The order decides which error the page sees: bad input is reported first, even in a build
  // where the command is refused anyway, then a missing store, then the build gate.
  if (!checked) return call.reply.fail(checked.error());
  auto store = store_arg(call);
  if (!store) return call.reply.fail(store.error());
  if (!byok_debug_build()) return call.reply.fail(kByokDebugOnly);
  answer_from_task(call, preference_update(*call.app, std::move(*store), std::move(*checked)));
}

// Changes no selection: it fetches the preferences and hands the outcome, view or error, to
// view_answer, as the updating commands do.
Awaitable<Result<JsonText>> settings_answer(desktop::App& app, std::shared_ptr<ByokStore> store) {
  auto view = co_await fetch_debug_ai_preferences(app, std::move(store));
  co_return view_answer(std::move(view));
}

}  // namespace

// Each selection handler checks its input at once and packs the accepted values into a Change,
// which run_selection passes to the task. The Change runs later, after the handler has returned,
// so it captures its values by copy and never refers to args.
std::vector<desktop::CommandEntry> selection_commands() {
  const desktop::CommandAccess debug_only{.errors = {kByokDebugOnly}};
  return {
      desktop::declare<desktop::NoArgs, ByokSettingsView>(
          "byok_settings", desktop::RunKind::async,
          [](CommandCall& call, desktop::NoArgs) {
            auto store = store_arg(call);
            if (!store) return call.reply.fail(store.error());
            if (!byok_debug_build()) return call.reply.fail(kByokDebugOnly);
            answer_from_task(call, settings_answer(*call.app, std::move(*store)));
          },
          debug_only),
      desktop::declare<ProviderArgs, ByokSettingsView>(
          "byok_select_provider", desktop::RunKind::async,
          [](CommandCall& call, ProviderArgs args) {
            run_selection(call, Change([p = args.provider](StoredByokSettings& s) -> Status {
                            s.active_provider = p;
                            return {};
                          }));
          },
          debug_only),
      desktop::declare<ModelArgs, ByokSettingsView>(
          "byok_select_model", desktop::RunKind::async,
          [](CommandCall& call, ModelArgs args) {
            // The lambda is called on the spot, so capturing by reference is fine here. It gives
            // TRY a function to return from: a failed check becomes the Result that run_selection
            // reports.
            auto checked = [&]() -> Result<Change> {
              std::string id = TRY(byok_validate_model_id(args.model));
              if (!byok_is_chat_model(args.provider, id)) return fail(std::string(kModelNotCompatible));
              // Stores the id that validation returned, not the raw argument.
              return Change([p = args.provider, id](StoredByokSettings& s) -> Status {
                records::provider_settings(s, p).selected_model = id;
                return {};
              });
            }();
            run_selection(call, std::move(checked));
          },
          debug_only),
      desktop::declare<ReasoningEffortArgs, ByokSettingsView>(
          "byok_select_reasoning_effort", desktop::RunKind::async,
          [](CommandCall& call, ReasoningEffortArgs args) {
            auto checked = [&]() -> Result<Change> {
              std::string valid = TRY(byok_validate_reasoning_effort(args.provider, args.model, args.reasoning_effort));
              return Change([p = args.provider, m = args.model, valid](StoredByokSettings& s) -> Status {
                auto& entry = records::provider_settings(s, p);
                // The effort was validated for the model the page named. If another model has been
                // selected since, the command fails instead of storing an effort for a model no
                // longer in use.
                if (entry.selected_model != m) return fail(std::string(kSelectedModelChanged));
                // Efforts are keyed by model, so setting one leaves those of the provider's other
                // models in place.
                entry.reasoning_efforts[m] = valid;
                return {};
              });
            }();
            run_selection(call, std::move(checked));
          },
          debug_only),
      desktop::declare<ApiBaseUrlArgs, ByokSettingsView>(
          "byok_save_api_base_url", desktop::RunKind::async,
          [](CommandCall& call, ApiBaseUrlArgs args) {
            auto checked = [&]() -> Result<Change> {
              std::string host = TRY(byok_validate_alibaba_api_host(args.provider, args.api_base_url));
              return Change([p = args.provider, host](StoredByokSettings& s) -> Status {
                auto& entry = records::provider_settings(s, p);
                entry.api_base_url = host;
                // The model was chosen under the previous host, so it is cleared and has to be
                // selected again. This happens even when the same host is saved once more.
                entry.selected_model.clear();
                return {};
              });
            }();
            run_selection(call, std::move(checked));
          },
          debug_only),
  };
}

}  // namespace tolvek::providers::detail
