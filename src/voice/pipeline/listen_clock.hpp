#pragma once
// The clock a Listen session measures its lease, heartbeats and back-off with, and the sleeps it
// waits on, behind one interface so that tests can run minutes of session time on a clock of their
// own. The system clock is base::performance_counter_now with the runtime's timers.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tolvek::voice {

inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// What a sleep is for, so that a test clock can tell the waits apart.
enum class SleepKind : std::uint8_t {
  pause,  // a back-off pause between attempts
  limit,  // the time limit of one attempt
  slice,  // one slice (at most a second) of a wait measured on the clock
};

class ListenClock {
 public:
  virtual ~ListenClock() = default;
  // Monotonic nanoseconds; 0 for a failed reading.
  virtual std::uint64_t now_ns() const = 0;
  // Suspends the calling task for `duration`; cancellable like any wait of the runtime.
  virtual boost::asio::awaitable<void> sleep(std::chrono::nanoseconds duration, SleepKind kind) = 0;
};

std::shared_ptr<ListenClock> system_listen_clock();

}  // namespace tolvek::voice
