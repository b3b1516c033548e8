#include "store/sessions/sessions_commands.hpp"

#include <string>

#include "base/error_codes.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "store/sessions/command_args.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {
namespace {

using desktop::CommandCall;

Result<desktop::JsonText> state_text(const Result<records::SessionsState>& state) {
  if (!state) return fail(state.error());
  desktop::JsonText out;
  records::sessions_state_write_buffer(*state, out.text);
  return out;
}

// The state a batch stored, in pieces: its unchanged sessions are the texts kept from before.
Result<desktop::JsonPieces> state_text(const SessionsStore& store,
                                       const Result<std::shared_ptr<const records::SessionsState>>& state) {
  if (!state) return fail(state.error());
  return sessions_answer(store, **state);
}

}  // namespace

std::shared_ptr<SessionsStore> make_sessions_store(desktop::App& app, SignedInAccount signed_in_account) {
  desktop::App* owner = &app;
  SessionsServices services = default_sessions_services([owner] { return owner->app_data_dir(); });
  services.signed_in_account = std::move(signed_in_account);
  services.emit = [owner](std::string_view event, const boost::json::value& payload) { owner->emit(event, payload); };
  return std::make_shared<SessionsStore>(std::move(services));
}

// Each command decodes its arguments on its own task, then runs its body under the store's mutex as
// one task on the blocking pool, which answers; a body that throws is answered with the runtime's
// text for a failed task.
std::vector<desktop::CommandEntry> sessions_commands() {
  return {
      desktop::declare<InitializeSessionsArgs, records::SessionsState>(
          "initialize_sessions_state", desktop::RunKind::async,
          [](CommandCall& call, InitializeSessionsArgs args) {
            auto store = desktop::managed_arg<SessionsStore>(call, call.name, "store", "SessionsStore");
            if (!store) return call.reply.fail(store.error());
            desktop::answer_from_blocking_task(call, [store = *store, state = std::move(args.state)]() mutable {
              return state_text(initialize_sessions_store(*store, std::move(state)));
            });
          },
          // Storing the sessions refuses a state that names a deleted account, and a seeded session
          // naming another account's session or project refuses the load.
          {.errors = {kAccountDeleted, base::kAccountChanged}}),
      desktop::declare<SelectSessionArgs, desktop::NoAnswer>(
          "select_active_session", desktop::RunKind::async,
          [](CommandCall& call, SelectSessionArgs args) {
            auto store = desktop::managed_arg<SessionsStore>(call, call.name, "store", "SessionsStore");
            if (!store) return call.reply.fail(store.error());
            desktop::answer_from_blocking_task(
                call, [store = *store, id = std::move(args.session_id)] { return sessions_select_active(*store, id); });
          }),
      desktop::declare<ApplyMutationsArgs, records::SessionsState>(
          "apply_sessions_mutations", desktop::RunKind::async,
          [](CommandCall& call, ApplyMutationsArgs args) {
            auto store = desktop::managed_arg<SessionsStore>(call, call.name, "store", "SessionsStore");
            if (!store) return call.reply.fail(store.error());
            desktop::answer_from_blocking_task(
                call, [store = *store, writer = call.window.value_or("main"), mutations = std::move(args.mutations),
                       initial = std::move(args.initial_state)]() mutable {
                  return state_text(*store,
                                    sessions_apply_mutations(*store, writer, std::move(mutations), std::move(initial)));
                });
          },
          // A batch naming another account's session or project is refused too.
          {.errors = {kAccountDeleted, base::kAccountChanged}}),
  };
}

}  // namespace tolvek::store
