#pragma once
// Clocks. Code that reads the time takes a clock so that tests can set it; production code passes
// system_wall_clock().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/utc_time.hpp"

namespace tolvek::base {

// Wall-clock time (can jump when the system clock is set).
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual UtcTime now() const = 0;

  std::int64_t now_unix_ms() const { return unix_ms(now()); }
  std::int64_t now_unix_seconds() const { return now().seconds; }
};

// The system's real-time clock.
const WallClock& system_wall_clock();

// Reads of the system wall clock without passing a clock around.
inline std::int64_t unix_ms_now() { return system_wall_clock().now_unix_ms(); }

// A wall clock for tests: holds a time that only changes when told to. Safe to read from any thread.
class FakeWallClock final : public WallClock {
 public:
  explicit FakeWallClock(std::int64_t unix_ms = 0) { set_unix_ms(unix_ms); }

  UtcTime now() const override {
    std::lock_guard lock(mutex_);
    return time_;
  }
  void set(UtcTime t) {
    std::lock_guard lock(mutex_);
    time_ = t;
  }
  void set_unix_ms(std::int64_t ms) { set(utc_from_unix_ms(ms)); }
  void advance_ms(std::int64_t ms) { set_unix_ms(now_unix_ms() + ms); }

 private:
  mutable std::mutex mutex_;
  UtcTime time_;
};

// Monotonic time in nanoseconds since an arbitrary origin fixed at system start. It counts time spent
// in suspend (CLOCK_BOOTTIME), so deadlines and silences measured across a sleep stay right. A failed
// reading gives 0, which callers treat as earlier than any real instant; nothing is logged.
// Allocates nothing and takes no lock.
std::uint64_t performance_counter_now();

// performance_counter_now() as a std::chrono clock, for timers and durations (a failed reading
// shows as the epoch).
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    return time_point(duration(static_cast<rep>(performance_counter_now())));
  }
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Nanoseconds as performance_counter_now() counts them; 0 for a failed reading.
  virtual std::uint64_t now_ns() const = 0;
};

// performance_counter_now() as a MonotonicClock.
const MonotonicClock& system_monotonic_clock();

// A monotonic clock for tests, moved only by hand.
class FakeMonotonicClock final : public MonotonicClock {
 public:
  explicit FakeMonotonicClock(std::uint64_t ns = 1) : ns_(ns) {}
  std::uint64_t now_ns() const override { return ns_.load(std::memory_order_acquire); }
  void set_ns(std::uint64_t ns) { ns_.store(ns, std::memory_order_release); }
  void advance_ns(std::uint64_t ns) { ns_.fetch_add(ns, std::memory_order_acq_rel); }
  void advance_ms(std::uint64_t ms) { advance_ns(ms * 1'000'000); }

 private:
  std::atomic<std::uint64_t> ns_;
};

}  // namespace tolvek::base
