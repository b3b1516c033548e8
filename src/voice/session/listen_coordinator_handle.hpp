#pragma once
// The handle by which a Listen session keeps its running question detection (the coordinator's
// task, coordinator/listen_coordinator.hpp) and ends it.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "runtime/task.hpp"
#include "runtime/watch.hpp"

namespace tolvek::voice {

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
