#pragma once
// The developer-build command that starts the onboarding over: debug builds reset the progress to
// its initial state (saved and announced like every change); release builds refuse it.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::app {

// debug_reset_onboarding.
std::vector<desktop::CommandEntry> debug_onboarding_commands();

}  // namespace tolvek::app
