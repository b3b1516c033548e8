/*
 * Connects three page commands to the sessions store and builds that store for the app. A handler
 * decodes its arguments first, then looks up the store, runs one store operation and replies; the
 * first step that fails sends its error as the reply and ends the handler, so a malformed argument
 * never reaches the store. Two of the commands answer with a sessions state as JSON text, the
 * third with null.
 */
#include "store/sessions_commands.hpp"

#include <exception>
#include <string>

#include "desktop/args.hpp"
#include "records/sessions_mutation.hpp"
#include "records/sessions_state.hpp"

namespace tolvek::store {
namespace {

using desktop::CommandCall;

// Runs a body; a body that ends by an exception answers with its failure text instead of leaving
// the page's promise without an answer.
template <class F>
void answer_guarded(CommandCall& call, F&& body) {
  try {
    // A return inside the body ends only the body, which has sent its own reply by then; the
    // handlers below are reached by exceptions alone.
    body();
  } catch (const std::exception& e) {
    call.reply.fail(std::string("The sessions task failed: ") + e.what());
  } catch (...) {
    call.reply.fail("The sessions task failed");
  }
}

void reply_state(CommandCall& call, const records::SessionsState& state) {
  std::string text;
  records::sessions_state_write_buffer(state, text);
  call.reply.succeed_json_text(std::move(text));
}

}  // namespace

// The services capture the app as a plain pointer that owns nothing, so the app must outlive the
// store and any copy of its services.
std::shared_ptr<SessionsStore> make_sessions_store(desktop::App& app) {
  desktop::App* owner = &app;
  SessionsServices services = default_sessions_services([owner] { return owner->app_data_dir(); });
  // Replaces the default emit, which discards its events, and so has to come before the services
  // are moved into the store.
  services.emit = [owner](std::string_view event, const boost::json::value& payload) { owner->emit(event, payload); };
  return std::make_shared<SessionsStore>(std::move(services));
}

std::vector<desktop::CommandEntry> sessions_commands() {
  return {
      {"initialize_sessions_state", desktop::RunKind::async,
       [](CommandCall& call) {
         answer_guarded(call, [&] {
           auto state = records::sessions_state_command_arg(call.name, "state", desktop::command_payload(call));
           if (!state) return call.reply.fail(state.error());
           auto store = desktop::store_arg<SessionsStore>(call, call.name, "store", "SessionsStore");
           if (!store) return call.reply.fail(store.error());
           auto result = initialize_sessions_store(**store, std::move(*state));
           if (!result) return call.reply.fail(result.error());
           reply_state(call, *result);
         });
       }},
      {"select_active_session", desktop::RunKind::async,
       [](CommandCall& call) {
         answer_guarded(call, [&] {
           auto id = desktop::json_arg<std::string>(call, call.name, "sessionId");
           if (!id) return call.reply.fail(id.error());
           auto store = desktop::store_arg<SessionsStore>(call, call.name, "store", "SessionsStore");
           if (!store) return call.reply.fail(store.error());
           if (auto done = sessions_select_active(**store, *id); !done) return call.reply.fail(done.error());
           call.reply.succeed(nullptr);
         });
       }},
      {"apply_sessions_mutations", desktop::RunKind::async,
       [](CommandCall& call) {
         answer_guarded(call, [&] {
           auto payload = desktop::command_payload(call);
           auto mutations = records::sessions_mutations_command_arg(call.name, "mutations", payload);
           if (!mutations) return call.reply.fail(mutations.error());
           auto initial = records::optional_sessions_state_command_arg(call.name, "initialState", payload);
           // Only a failed decode stops here; an empty optional is a valid result and goes on to
           // the store as no initial state.
           if (!initial) return call.reply.fail(initial.error());
           auto store = desktop::store_arg<SessionsStore>(call, call.name, "store", "SessionsStore");
           if (!store) return call.reply.fail(store.error());
           // A call that carries no window label is treated as coming from "main".
           std::string writer = call.window.value_or("main");
           auto result = sessions_apply_mutations(**store, writer, std::move(*mutations), std::move(*initial));
           if (!result) return call.reply.fail(result.error());
           reply_state(call, *result);
         });
       }},
  };
}

}  // namespace tolvek::store
