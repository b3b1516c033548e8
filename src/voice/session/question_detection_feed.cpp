#include "voice/session/question_detection_feed.hpp"

namespace tolvek::voice {

boost::asio::awaitable<QueuedTurn> commit_coordinator_turn(CoordinatorState& state, runtime::Notify& turn_signal,
                                                           std::string text, records::TurnSource source,
                                                           std::uint64_t start_ms, std::uint64_t end_ms,
                                                           std::uint64_t committed_at) {
  auto pushing = state.with_locked([&](CoordinatorRecords& r) {
    QueuedTurn pushed = push_detection_turn(r.queue, text, source, start_ms, end_ms, committed_at);
    r.queue.quiet_until = committed_at + static_cast<std::uint64_t>(std::chrono::nanoseconds(kTurnQuietDelay).count());
    return pushed;
  });
  QueuedTurn turn = co_await std::move(pushing);
  turn_signal.notify_one();
  co_return turn;
}

ListenCoordinator::ListenCoordinator(runtime::WatchSender<bool> stop, runtime::Task<void> task)
    : stop_(std::move(stop)), task_(std::move(task)) {}

ListenCoordinator::~ListenCoordinator() {
  // Never blocks: the task sees the stop signal (and then its closed channel) and ends on its own.
  request_stop();
  if (!joined_) task_.detach();
}

void ListenCoordinator::request_stop() {
  if (stop_) stop_->send(true);
}

boost::asio::awaitable<void> ListenCoordinator::stop() {
  request_stop();
  if (joined_) co_return;
  joined_ = true;
  auto joining = task_.join();
  (void)co_await std::move(joining);
}

boost::asio::awaitable<void> ListenCoordinator::ended() {
  if (joined_) co_return;
  auto joining = task_.join();
  (void)co_await std::move(joining);
  joined_ = true;
}

void ListenCoordinator::blocking_stop() {
  request_stop();
  if (joined_) return;
  joined_ = true;
  (void)task_.blocking_join();
}

bool ListenCoordinator::running() const { return !task_.finished(); }

}  // namespace tolvek::voice
