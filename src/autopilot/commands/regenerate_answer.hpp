#pragma once
// Answering questions again on the own-key route, with the streamed text on the progress channel.
// Not registered as the analysis in flight: it cannot be cancelled.

#include "desktop/command.hpp"

namespace tolvek::autopilot {

void regenerate_answer_command(desktop::CommandCall& call);

}  // namespace tolvek::autopilot
