#pragma once

namespace tolvek::app {

// The maintenance run "--remove-stored-credentials": removes the platform credentials and then,
// only when that succeeded, the provider keys, and answers the exit code, 0 when both removals
// succeeded and 1 otherwise. A failing platform step (an unconfigured platform, a refused or
// unreachable Secret Service) touches no provider key. Prints nothing; opens no window.
int run_credential_removal();

}  // namespace tolvek::app
