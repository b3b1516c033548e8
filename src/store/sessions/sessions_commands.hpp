#pragma once
// The sessions commands of the command table: `initialize_sessions_state`,
// `apply_sessions_mutations` and `select_active_session`, on the managed SessionsStore.

#include <memory>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::store {

// The store over the application's data directory, sending its events to every window. The set-up
// registers it with app.manage<SessionsStore>() before any command can run. `signed_in_account`
// tells which account's sessions a batch may change (see SessionsServices).
std::shared_ptr<SessionsStore> make_sessions_store(desktop::App& app, SignedInAccount signed_in_account = {});

std::vector<desktop::CommandEntry> sessions_commands();

}  // namespace tolvek::store
