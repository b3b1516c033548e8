#pragma once
// Sleeps and time limits for tasks. Both are cancellable like every other wait.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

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

}  // namespace tolvek::runtime
