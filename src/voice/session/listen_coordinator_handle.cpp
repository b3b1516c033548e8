#include "voice/session/listen_coordinator_handle.hpp"

namespace tolvek::voice {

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
