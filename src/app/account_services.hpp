#pragma once
// What a sign-out needs of the other subsystems, given to the platform client once at start-up: the
// running Listen session is stopped, the running capture analysis and the account's running cloud
// actions are cancelled. And the signed-in account the sessions store checks a batch's owners against.

#include "desktop/app.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::app {

void install_sign_out_hooks();

// The account the sessions store compares owners with: the platform client's signed-in session, read
// from memory without waiting (a batch runs on the blocking pool, which the platform's own credential
// work needs). While a token refresh holds the session, the account last read stands: a refresh
// never changes the account.
store::SignedInAccount signed_in_account_reader(desktop::App& app);

// The project context commands ask the sessions store whose sessions use a project's context, and
// whether any does.
void install_project_access_check(desktop::App& app);

}  // namespace tolvek::app
