#pragma once
// What a Listen session shares with its question detection: the records the session feeds (every
// stored turn, and where the speech pipeline stands), which question detection reads and answers
// from. The session keeps the detection task by its handle (listen_coordinator_handle.hpp); the
// detection itself is the coordinator's (coordinator/listen_coordinator.hpp).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "records/analysis_source.hpp"
#include "records/transcript.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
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

}  // namespace tolvek::voice
