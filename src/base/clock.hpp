#pragma once
// Clocks. Code that reads the time takes a clock so that tests can set it; production code passes
// system_wall_clock().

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

}  // namespace tolvek::base
