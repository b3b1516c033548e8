#pragma once
// The commands of the windows, their presentation and the menu bar.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::app {

std::vector<desktop::CommandEntry> window_commands();

}  // namespace tolvek::app
