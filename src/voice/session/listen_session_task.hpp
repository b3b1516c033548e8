#pragma once
// The session task of one Listen session: the bridge between the speech pipeline and the platform.
// On the pipeline's Ready it creates the local transcript and opens the platform session (then starts
// the event uploader, the limit timer and the lease-lost watch), and answers; every transcribed turn
// is written to the local transcript, shown in the Listen status and committed to question detection,
// which it starts once the platform session is open and stops whenever it ends. It is the
// transcript's only writer. It ends with the stop flag, the closing of its channel, or a failure,
// which fails the Listen unless the Listen is stopping.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/session/listen_coordinator_handle.hpp"
#include "voice/session/question_detection_feed.hpp"
#include "voice/pipeline/speech_pipeline.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kTranscriptNotInitialized = "Local transcript was not initialized";

// Starts question detection once the platform session is open (its lease and admission windows exist
// only then); none when it gives nothing.
using SessionCoordinatorStart = std::function<std::unique_ptr<ListenCoordinator>(std::shared_ptr<ListenSharedState>)>;

// The demo's question for a demo session's first status; empty when the scenario cannot be read.
using DemoQuestionLookup = std::function<std::string(desktop::App& app, base::Uuid owner,
                                                     std::string_view project_id, std::string_view scenario_id)>;

struct ListenSessionInputs {
  desktop::App* app = nullptr;
  std::string session_id;
  std::string project_id;
  base::Uuid owner;  // the signed-in account
  runtime::Receiver<SpeechPipelineEvent> events;
  runtime::WatchReceiver<bool> finishing;
  runtime::WatchReceiver<bool> stop;
  // Question detection's side of the session: every stored turn is committed to `coordinator_state`
  // and `detection` (the coordinator's turn signal) raised.
  std::shared_ptr<CoordinatorState> coordinator_state;
  std::shared_ptr<runtime::Notify> detection;
  SessionCoordinatorStart start_coordinator;
  std::shared_ptr<ListenClock> clock;
  DemoQuestionLookup demo_question;
};

boost::asio::awaitable<void> run_listen_session(std::shared_ptr<ListenSessionInputs> inputs);

}  // namespace tolvek::voice
