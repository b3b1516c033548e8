#pragma once
// The way out for the events a running Listen session sends while it streams (the answer text as it
// comes in). Stopping the session closes it; an event passes only while it is open and is sent while
// the gate is held, so once the close has returned no such event of the session goes out any more.

#include <mutex>
#include <utility>

namespace tolvek::voice {

class ListenEventGate {
 public:
  // Runs `send` when the gate is still open: true then.
  template <typename F>
  bool pass(F&& send) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::forward<F>(send)();
    return true;
  }
  // Waits for an event passing at that moment; none passes afterwards.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace tolvek::voice
