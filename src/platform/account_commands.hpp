#pragma once
// The account commands the pages call, in one list for the command table.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::platform {

std::vector<desktop::CommandEntry> account_commands();

}  // namespace tolvek::platform
