#pragma once
// Answering questions again on the own-key route, with the streamed text on the progress channel.
// Not registered as the analysis in flight: it cannot be cancelled.

#include "autopilot/commands/command_args.hpp"
#include "desktop/command.hpp"

namespace tolvek::autopilot {

void regenerate_answer_command(desktop::CommandCall& call, RegenerateAnswerArgs args);

}  // namespace tolvek::autopilot
