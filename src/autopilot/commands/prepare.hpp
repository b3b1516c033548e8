#pragma once
// Preparing capture analysis for a project: its documents checked (and the text cache warmed), the
// own-key preparation when the platform is not configured, and the status with the missing documents.

#include "autopilot/commands/command_args.hpp"
#include "desktop/command.hpp"

namespace tolvek::autopilot {

void prepare_command(desktop::CommandCall& call, PrepareArgs args);

}  // namespace tolvek::autopilot
