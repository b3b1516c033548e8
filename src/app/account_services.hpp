#pragma once
// What a sign-out needs of the other subsystems, given to the platform client once at start-up: the
// running cloud actions of the account are cancelled. (Listen and capture analysis join when they
// have their own stop for an account change.)

namespace tolvek::app {

void install_sign_out_hooks();

}  // namespace tolvek::app
