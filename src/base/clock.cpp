#include "base/clock.hpp"

#include <time.h>

namespace tolvek::base {
namespace {

class SystemWallClock final : public WallClock {
 public:
  UtcTime now() const override {
    timespec ts{};
    // CLOCK_REALTIME cannot fail with a valid clock id and pointer.
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
  }
};

class SystemMonotonicClock final : public MonotonicClock {
 public:
  std::uint64_t now_ns() const override { return performance_counter_now(); }
};

}  // namespace

std::uint64_t performance_counter_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) return 0;
  // Unsigned arithmetic: the low 64 bits, as for any counter value (584 years of uptime to wrap).
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

const MonotonicClock& system_monotonic_clock() {
  static const SystemMonotonicClock clock;
  return clock;
}

const WallClock& system_wall_clock() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace tolvek::base
