#pragma once

#include "config/app_config.hpp"

namespace tolvek::app {

// Builds the generated application context on a thread of its own with an 8 MiB stack and waits
// for it. A thread that cannot be created, or a build that fails with an exception, ends the process
// (code 101 for the latter), as nothing can run without the configuration.
config::GeneratedContext create_generated_context();

}  // namespace tolvek::app
