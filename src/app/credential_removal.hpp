#pragma once

namespace tolvek::app {

// The maintenance run "--remove-stored-credentials": removes the platform credentials and the
// provider keys and answers the exit code, 0 when both removals succeeded and 1 otherwise. Both
// removals are always attempted, so that a failing platform step (or an unconfigured platform) does
// not leave the provider keys stored. Prints nothing; opens no window.
int run_credential_removal();

}  // namespace tolvek::app
