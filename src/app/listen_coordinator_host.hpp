#pragma once
// Question detection for a running Listen session in this program: the coordinator's host bound to
// the session (its admission windows and voice actions over the session's lease, its status and
// ending through the Listen store, the project's contexts, the answers shown in the workspace, the
// decision records in the AI performance log, the demo's questions from the demo store) and the
// start of the coordinator with it.

#include <memory>

#include "voice/coordinator/listen_coordinator.hpp"
#include "voice/session/voice_commands.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::app {

// The host of the session `start` describes; its platform session must be open (`start.session`).
std::shared_ptr<voice::CoordinatorHost> listen_coordinator_host(desktop::App& app,
                                                                const voice::QuestionDetectionStart& start);

// Starts question detection for the session with the host above.
std::unique_ptr<voice::ListenCoordinator> start_session_coordinator(desktop::App& app,
                                                                    voice::QuestionDetectionStart start);

}  // namespace tolvek::app
