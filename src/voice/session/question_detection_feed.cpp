/*
 * Puts a committed turn into the queue that question detection reads from, then wakes the
 * detection.
 */
#include "voice/session/question_detection_feed.hpp"

namespace tolvek::voice {

boost::asio::awaitable<QueuedTurn> commit_coordinator_turn(CoordinatorState& state, runtime::Notify& turn_signal,
                                                           std::string text, records::TurnSource source,
                                                           std::uint64_t start_ms, std::uint64_t end_ms,
                                                           std::uint64_t committed_at) {
  auto pushing = state.with_locked([&](CoordinatorRecords& r) {
    QueuedTurn pushed = push_detection_turn(r.queue, text, source, start_ms, end_ms, committed_at);
    // Each turn moves the instant on: turns committed at 0 and 200 ms leave it at 550 ms.
    r.queue.quiet_until = committed_at + static_cast<std::uint64_t>(std::chrono::nanoseconds(kTurnQuietDelay).count());
    return pushed;
  });
  QueuedTurn turn = co_await std::move(pushing);
  // Raised only after the locked step is done, so the woken side finds the turn and its quiet time
  // in place.
  turn_signal.notify_one();
  co_return turn;
}

}  // namespace tolvek::voice
