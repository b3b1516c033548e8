#pragma once
// What a Listen session shares with its question detection: the records the session feeds (every
// stored turn, and where the speech pipeline stands), which question detection reads and answers
// from, and the handle by which the session keeps the detection task and ends it. The detection
// itself is the coordinator's (coordinator/listen_coordinator.hpp).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/analysis_source.hpp"
#include "records/transcript.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "voice/session/question_queue.hpp"

namespace tolvek::voice {

// The coordinator's records, reachable only through their lock: the turn queue, and beside it the
// questions already answered and the recent history the live answers keep.
struct CoordinatorRecords {
  TurnQueue queue;
  AnsweredQuestions answered;
  std::vector<records::SessionHistoryTurn> history;
};

// Shared by the coordinator and a compression step (a step touches only the queue).
using SharedTurnQueue = runtime::Guarded<CoordinatorRecords>;

// Where the speech pipeline stands, in milliseconds of session audio: speech heard but not yet
// committed as a turn keeps the coordinator waiting for the turn.
struct SpeechProgressSnapshot {
  std::uint64_t pending_until_ms = 0;
  std::uint64_t settled_until_ms = 0;
  bool active = false;
  bool operator==(const SpeechProgressSnapshot&) const = default;
};

// The coordinator's shared state. The records (the turn queue, with its classification mark
// `handled_mark`, the first ordinal not yet classified, and `quiet_until`, before which no cycle
// starts; the answered questions; the recent history) are reachable only through the lock; the
// speech progress is a watch of its own, published by the session.
struct CoordinatorState : SharedTurnQueue {
  using SharedTurnQueue::SharedTurnQueue;
  runtime::WatchSender<SpeechProgressSnapshot> speech{runtime::make_watch(SpeechProgressSnapshot{}).first};
};

inline constexpr std::chrono::milliseconds kTurnQuietDelay{350};

// How the session feeds a committed turn: appended under the lock, `quiet_until` moved to the
// turn's instant (`committed_at`, monotonic ns) plus 350 ms, then the turn signal raised.
boost::asio::awaitable<QueuedTurn> commit_coordinator_turn(CoordinatorState& state, runtime::Notify& turn_signal,
                                                           std::string text, records::TurnSource source,
                                                           std::uint64_t start_ms, std::uint64_t end_ms,
                                                           std::uint64_t committed_at);

// The running coordinator of one Listen session. stop() asks it to end and waits for its end;
// dropping the handle does the same.
class ListenCoordinator {
 public:
  ListenCoordinator(runtime::WatchSender<bool> stop, runtime::Task<void> task);
  ListenCoordinator(ListenCoordinator&&) = delete;
  ListenCoordinator& operator=(ListenCoordinator&&) = delete;
  ~ListenCoordinator();
  // Raises the stop signal; the task ends at its next wait.
  void request_stop();
  // Raises the stop signal and waits for the task's end (from a task).
  boost::asio::awaitable<void> stop();
  // The same from a thread that is not a runtime worker.
  void blocking_stop();
  // Waits for the task to end on its own, without asking it to (from a task). Cancelling the wait
  // leaves the task running.
  boost::asio::awaitable<void> ended();
  bool running() const;

 private:
  std::optional<runtime::WatchSender<bool>> stop_;
  runtime::Task<void> task_;
  bool joined_ = false;
};

}  // namespace tolvek::voice
