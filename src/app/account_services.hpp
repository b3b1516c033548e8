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

// Every command that names a project or a stored session (desktop/owned_ids.hpp) is refused with
// "ACCOUNT_CHANGED" unless the signed-in account, as the sessions store reads it, may act on it: a
// project whose context a session of another account uses or another account wrote first, or
// another account's session, is out of reach; projects and sessions without an owner are open to
// all. A project's context file records the account signed in when it is first written. The context
// commands also ask the sessions store whether any stored session uses a project's context.
void install_project_access_check(desktop::App& app);

}  // namespace tolvek::app
