#pragma once
// What a sign-out needs of the other subsystems, given to the platform client once at start-up: the
// running capture analysis and the account's running cloud actions are cancelled. (Listen joins
// when it has its own stop for an account change.)

namespace tolvek::app {

void install_sign_out_hooks();

}  // namespace tolvek::app
