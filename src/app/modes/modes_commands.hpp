#pragma once
// The commands of Stealth, Focus Mode and onboarding progress: app_status, set_workspace_focus_mode,
// set_workspace_focus_theme, set_workspace_focus_appearance, get_workspace_focus_mode,
// fade_workspace_window, onboarding_progress and onboarding_navigate.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::app {

std::vector<desktop::CommandEntry> modes_commands();

}  // namespace tolvek::app
