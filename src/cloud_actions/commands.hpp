#pragma once
// The commands the page runs cloud actions with: cloud_action_start (progress on a channel, the
// settled snapshot saved and answered), cloud_action_get (the saved snapshot, else the platform's)
// and cloud_action_cancel (the running action's signal, else the platform's cancel).

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::cloud_actions {

std::vector<desktop::CommandEntry> cloud_action_commands();

}  // namespace tolvek::cloud_actions
