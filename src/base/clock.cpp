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

}  // namespace

const WallClock& system_wall_clock() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace tolvek::base
