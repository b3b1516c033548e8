#pragma once
// Wakes waiting tasks. notify_one wakes the first waiter or, when nobody waits, stores one permit that
// the next notified() takes at once; notify_waiters wakes everyone waiting now and stores nothing.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "runtime/wait_list.hpp"

namespace tolvek::runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one() {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty())
      waiters_.wake_front();
    else
      permit_ = true;
  }
  void notify_waiters() {
    std::lock_guard lock(mutex_);
    waiters_.wake_all();
  }
  // Tasks waiting now (for tests and diagnostics).
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.items.size();
  }
  // Cancellable: a cancelled waiter leaves the queue and takes no permit.
  boost::asio::awaitable<void> notified() {
    co_await detail::async_wait(
        mutex_, waiters_, 1,
        [this] {
          if (!permit_) return false;
          permit_ = false;
          return true;
        },
        [] {}, boost::asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  bool permit_ = false;
  detail::WaitList waiters_;
};

}  // namespace tolvek::runtime
