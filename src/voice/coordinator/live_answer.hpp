#pragma once
// Answering the questions of one "answer" decision, one after the other: repeats skipped, each
// admitted by the session's answer window, shown in the Listen status, answered by a "live_answer"
// cloud action whose text streams to the workspace, delivered as "voice-answer" and kept as history.
// Runs inside the coordinator's task (listen_coordinator.hpp).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "base/uuid.hpp"
#include "records/listen_answer.hpp"
#include "voice/coordinator/listen_coordinator.hpp"

namespace tolvek::voice {

// What the coordinator's task holds for its whole run.
struct CoordinatorRun {
  std::shared_ptr<CoordinatorHost> host;
  std::shared_ptr<CoordinatorState> state;
  std::shared_ptr<runtime::Notify> turn_signal;
  StopSignal stop;
  runtime::WatchReceiver<bool> finish;
  base::Uuid session_uuid;
  bool demo = false;
};

inline constexpr std::size_t kHistoryPairs = 3;
inline constexpr std::size_t kHistoryQuestionChars = 300;
inline constexpr std::size_t kHistoryAnswerChars = 500;

// Appends a delivered answer's pair and keeps the newest three, cut to 300 and 500 characters.
void remember_history_pair(std::vector<records::SessionHistoryTurn>& history, records::SessionHistoryTurn pair);

enum class AnsweringOutcome { done, ended };
// Answers `questions` in order; `ended` when the task must end (Listen failed, finished or stopped).
boost::asio::awaitable<AnsweringOutcome> answer_detected_questions(CoordinatorRun& run,
                                                                   const std::vector<records::ModelVoiceQuestion>& questions,
                                                                   const DetectionWindow& window,
                                                                   const base::Uuid& detection_id);

}  // namespace tolvek::voice
