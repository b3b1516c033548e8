#pragma once
// The commands of capture analysis that the workspace calls.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::autopilot {

std::vector<desktop::CommandEntry> autopilot_commands();

}  // namespace tolvek::autopilot
