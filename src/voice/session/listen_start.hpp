#pragma once
// The Listen start: checks the signed-in account (and a demo's scenario), puts the new session into
// the store as "connecting" and shows it, finds the speech detector, starts the audio input, and
// only then starts the session's tasks (the capture watch with the speech pipeline, on the computer's
// output or the demo's recording, and the session task, which starts question detection). A stop
// during the start wins: the start then gives way with the status the stop left. A failure once the
// session is in the store fails it, so the page sees "error".

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/enums.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/session/listen_coordinator_handle.hpp"
#include "voice/session/question_detection_feed.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/session/listen_session_task.hpp"
#include "voice/pipeline/system_audio_capture.hpp"
#include "voice/session/voice_commands.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kVoiceAssistantStopped = "Voice Assistant stopped";
inline constexpr std::string_view kDetectorNotLocated = "Could not locate the bundled speech detector: ";
inline constexpr std::string_view kDetectorMissing = "The bundled speech detector is missing; reinstall Tolvek";

// What the start reads of the project's context: its mode and its language code ("auto" or a code).
struct ListenProjectContext {
  records::ContextMode mode = records::ContextMode::interview;
  std::string language;
};

// What question detection is handed for a session whose platform session has just opened: the
// session's lease and admission windows live in `session`, its turns reach `state`.
struct QuestionDetectionStart {
  std::string session_id;
  std::string project_id;
  std::optional<std::string> demo_scenario_id;
  base::Uuid account;
  std::shared_ptr<ListenSharedState> session;
  std::shared_ptr<CoordinatorState> state;
  std::shared_ptr<runtime::Notify> turn_signal;
  runtime::WatchReceiver<bool> finishing;
  std::shared_ptr<ListenClock> clock;
  // The answers' streamed text goes out through it, so that none follows the session's stop.
  std::shared_ptr<ListenEventGate> answer_gate;
};
// Starts question detection for one session; none runs when it gives nothing.
using QuestionDetectionStarter = std::function<std::unique_ptr<ListenCoordinator>(desktop::App&, QuestionDetectionStart)>;

// The start's neighbours, filled at start-up (tests fill their own). An empty one means: the signed-in
// account is the platform's; no demo scenario is prepared; the context is the default one; history is
// the last three pairs; the detector is not found; nothing is told of the onboarding; no question
// detection runs.
struct ListenStartServices {
  std::function<boost::asio::awaitable<Result<std::string>>(desktop::App&)> signed_in_account;
  // Success when the demo scenario is prepared for this account and project.
  std::function<Status(desktop::App&, base::Uuid account, std::string_view project_id, std::string_view scenario)>
      demo_scenario;
  DemoQuestionLookup demo_question;
  std::function<Result<ListenProjectContext>(desktop::App&, std::string_view project_id)> project_context;
  std::function<std::vector<SessionHistoryTurn>(std::vector<SessionHistoryTurn>)> recent_history;
  // A resource of the program's installation ("audio/…") as a path.
  std::function<Result<std::filesystem::path>(std::string_view resource)> resolve_resource;
  std::function<void(desktop::App&)> onboarding_progress;
  QuestionDetectionStarter question_detection;
  CaptureOptions capture;
  std::shared_ptr<ListenClock> clock;  // none: the system's
};

boost::asio::awaitable<Result<VoiceStatus>> start_listen(desktop::App& app, std::shared_ptr<VoiceStore> store,
                                                         VoiceStartArgs args,
                                                         std::shared_ptr<const ListenStartServices> services);

// voice_start and voice_stop with this start.
std::vector<desktop::CommandEntry> listen_commands(std::shared_ptr<const ListenStartServices> services);

}  // namespace tolvek::voice
