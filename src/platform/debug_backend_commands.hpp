#pragma once
// The developer-build commands of the backend switch: a debug build tells which platform backend it
// uses and switches between the hosted platform and the local development backend, restarting
// itself; a release build answers null and the fixed refusal.

#include <functional>
#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

// The refusal of the other developer-build commands in a release build.
inline constexpr std::string_view kOnlyInDebugBuilds = "Only available in debug builds";
inline constexpr std::string_view kLocalBackendUnavailable =
    "LOCAL_BACKEND_UNAVAILABLE: the local backend is not running (scripts/run starts it)";

// debug_backend_status, debug_backend_switch.
std::vector<desktop::CommandEntry> debug_backend_commands();

// Ends the program and starts it again with the same arguments once this process is gone.
void restart_program(desktop::App& app);
#ifdef TOLVEK_PLATFORM_TEST_SEAMS
// Replaces the restart (none restores it).
void set_program_restart_for_testing(std::function<void(desktop::App&)> restart);
#endif

}  // namespace tolvek::platform
