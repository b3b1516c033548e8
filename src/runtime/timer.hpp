#pragma once
// Sleeps and time limits for tasks. Both are cancellable like every other wait.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/runtime.hpp"

namespace tolvek::runtime {

// Periodic ticks for one task. The first tick is at once; a tick that was missed (the task was busy
// past it) is not made up: the next one is the next period boundary still ahead.
class Interval {
 public:
  explicit Interval(std::chrono::steady_clock::duration period);
  // Waits for the next tick; answers how many periods were skipped since the last one.
  boost::asio::awaitable<std::uint64_t> tick();

 private:
  std::chrono::steady_clock::duration period_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

// Suspends the calling task for `duration` (on its own executor).
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// Runs `action` on `executor` once `delay` has passed, as a detached task that waits on a timer (no
// thread sleeps for it). Meant for delayed fallbacks: a runtime that stops first drops the action
// unrun, and an exception thrown by it ends only that task.
void run_after(Executor executor, std::chrono::steady_clock::duration delay, std::function<void()> action);

}  // namespace tolvek::runtime
