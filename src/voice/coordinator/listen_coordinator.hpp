#pragma once
// The Listen coordinator: one task per Listen session that watches the transcript turn by turn,
// asks the platform (a "question_detection" cloud action) whether each new stretch holds questions
// to answer now, later or not at all, answers the questions found one by one ("live_answer" cloud
// actions, their text streamed to the workspace), keeps a diagnostics record of every decision and,
// between cycles, compresses older transcript.
//
// The coordinator talks to nothing itself: every platform, status and event operation goes through
// its CoordinatorHost, whose operations the Listen session fills (voice_cloud_actions.hpp offers the
// admission windows and the voice action run for it). The session feeds turns with
// commit_coordinator_turn (session/question_detection_feed.hpp, beside the state it feeds), starts
// the task with start_listen_coordinator and keeps its handle (session/listen_coordinator_handle.hpp).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_payloads.hpp"
#include "records/cloud_action.hpp"
#include "records/listen_answer.hpp"
#include "records/transcript.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "voice/coordinator/answer_stream.hpp"
#include "voice/coordinator/context_compression.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/session/listen_coordinator_handle.hpp"
#include "voice/session/question_detection_feed.hpp"

namespace tolvek::voice {

using StopSignal = runtime::WatchReceiver<bool>;

// A snapshot of the unclassified system turns.
struct DetectionWindow {
  std::string text;
  std::uint64_t first_turn_at = 0;  // monotonic ns
  std::uint64_t last_turn_at = 0;
  std::uint64_t newest_seq = 0;  // ordinal of the queue's newest turn, of any source
  std::uint64_t after_seq = 0;   // the classification mark when the window was taken
  bool at_capacity = false;
};
inline constexpr std::uint64_t kWindowCapacityMs = 45'000;
inline constexpr std::size_t kWindowCapacityChars = 2'400;
// None when the queue holds no unclassified system turn. The caller holds the state's lock.
std::optional<DetectionWindow> detection_window(const TurnQueue& queue);

enum class DeferReason { quiet, capacity };
std::string_view defer_reason_name(DeferReason reason);

// Where one decision stands, for its diagnostics record.
struct DetectionDecisionContext {
  base::Uuid session_id;
  base::Uuid action_id;
  std::uint64_t after_seq = 0;
  std::uint64_t through_seq = 0;  // the window's newest ordinal; the record writes it plus 1
  bool at_capacity = false;
  std::optional<DeferReason> final_call;
  std::optional<std::chrono::nanoseconds> deferred_for;
  std::uint64_t request_started = 0;  // monotonic ns
};

// The decision being answered, for the recovery of a streamed answer after a restart.
struct AnswerContext {
  std::string note_title;
  std::string question;
};

enum class VoiceWindow { question_detection, answer };

// The detection result, decoded.
struct DetectionDecision {
  records::VoiceTurnDecision decision = records::VoiceTurnDecision::nothing_to_answer;
  std::vector<records::ModelVoiceQuestion> questions;  // at least one for answer_now
};
// The default decoding of a detection result: "answer" with questions, "defer" or "none"; anything
// else is "INVALID_AI_RESULT".
Result<DetectionDecision> decode_detection_result(std::string_view result);

// The coordinator's host for one running Listen session.
struct CoordinatorHost {
  std::string session_id;  // hyphenated UUID
  std::string project_id;
  std::optional<std::string> demo_scenario_id;
  base::Uuid owner;  // the account that opened the session
  std::shared_ptr<ListenClock> clock;

  // Returns once the window admits one more action; fails with "ACTION_CANCELLED" or
  // "INVALID_RATE_LIMIT".
  std::function<boost::asio::awaitable<Status>(VoiceWindow, StopSignal&)> await_rate_limit_slot;
  // Enters one finished action into the window.
  std::function<void(VoiceWindow)> record_rate_limit_admission;
  // Runs the action to its settled snapshot with the host's retries, or fails with a code.
  std::function<boost::asio::awaitable<Result<records::ActionSnapshot>>(
      records::ActionRequest, StopSignal&, StreamDeltaHandler, std::optional<AnswerContext>)>
      run_voice_cloud_action;
  // Sets the Listen status (phase, transcript when given, error) and tells the workspace.
  std::function<boost::asio::awaitable<void>(std::optional<std::string> error, std::string phase,
                                             std::optional<std::string> transcript)>
      coordinator_status_update;
  std::function<boost::asio::awaitable<void>(std::string error)> fail_listen_from_coordinator;
  std::function<boost::asio::awaitable<void>()> finish_listen_from_coordinator;
  // Takes the finished "voice_detection_decision" object (the AI performance log); may be empty.
  std::function<void(boost::json::object)> record_performance;

  // The project's question context, and the answer context of one question (built off the task).
  std::function<boost::asio::awaitable<Result<std::string>>()> build_question_context;
  std::function<boost::asio::awaitable<Result<std::string>>(std::string question,
                                                            std::vector<records::SessionHistoryTurn> history,
                                                            bool demo)>
      build_answer_context;
  // Decodes a detection result; empty: decode_detection_result.
  std::function<Result<DetectionDecision>(std::string_view result)> decode_detection;
  // The answer of a completed answer action as the workspace shows it, or its error.
  std::function<Result<records::CaptureResult>(records::ActionSnapshot, const records::ModelVoiceQuestion&)>
      read_answer;
  // In a demo, the scenario's version of the question (or its error); empty: unchanged.
  std::function<Result<records::ModelVoiceQuestion>(records::ModelVoiceQuestion)> apply_demo_question;
  // "voice-answer" with the finished answer; "voice-answer-progress" with the text so far.
  std::function<Status(const records::CaptureResult& answer, std::string_view question)> emit_voice_answer;
  std::function<Status(std::string_view note_title, std::string_view text)> emit_voice_answer_progress;
};

// Writes the decision's diagnostics record through the host (nothing when it takes none).
void log_detection_decision(const CoordinatorHost& host, const DetectionDecisionContext& context,
                            std::string_view decision, std::uint64_t question_count,
                            std::optional<std::string> error_code, std::int64_t now_unix_ms);

// The task body. Ends when the stop signal turns true or closes, when the finish flag is true at a
// check point (Listen finished), or when it fails Listen on a hard error.
boost::asio::awaitable<void> run_question_detection(std::shared_ptr<CoordinatorHost> host,
                                                    std::shared_ptr<CoordinatorState> state,
                                                    std::shared_ptr<runtime::Notify> turn_signal, StopSignal stop,
                                                    runtime::WatchReceiver<bool> finish);

// Starts the coordinator of one Listen session on the runtime. `finish` is the session's finish flag
// (true: end Listen normally at the next check point).
std::unique_ptr<ListenCoordinator> start_listen_coordinator(runtime::Executor workers,
                                                            std::shared_ptr<CoordinatorHost> host,
                                                            std::shared_ptr<CoordinatorState> state,
                                                            std::shared_ptr<runtime::Notify> turn_signal,
                                                            runtime::WatchReceiver<bool> finish);
inline std::unique_ptr<ListenCoordinator> start_listen_coordinator(runtime::Runtime& runtime,
                                                                   std::shared_ptr<CoordinatorHost> host,
                                                                   std::shared_ptr<CoordinatorState> state,
                                                                   std::shared_ptr<runtime::Notify> turn_signal,
                                                                   runtime::WatchReceiver<bool> finish) {
  return start_listen_coordinator(runtime.worker_executor(), std::move(host), std::move(state), std::move(turn_signal),
                                  std::move(finish));
}

}  // namespace tolvek::voice
