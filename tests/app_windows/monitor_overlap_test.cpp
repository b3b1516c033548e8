#include <gtest/gtest.h>

#include <limits>

#include "app/windows/window_geometry.hpp"

namespace {

using tolvek::app::accepting_monitor;
using tolvek::app::MonitorRect;

TEST(MonitorOverlap, NeedsSixtyFourPixelsOnBothAxesOfOneMonitor) {
  const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    long long x, y, width, height;
    std::optional<std::size_t> monitor;
  };
  const Case cases[] = {
      {100, 100, 800, 600, 0},
      {1920 - 64, 0, 800, 600, 0},       // exactly 64 on the first monitor
      {1920 - 63, 0, 800, 600, 1},       // 63 on the first, the rest on the second
      {-800 + 64, -600 + 64, 800, 600, 0},  // exactly 64 to the left and above
      {-800 + 63, 100, 800, 600, std::nullopt},
      {100, 1080 - 63, 800, 600, std::nullopt},  // below the first, beside nothing
      {3200 - 64, 1024 - 64, 800, 600, 1},
      {5000, 5000, 800, 600, std::nullopt},      // a monitor that has gone
      {std::numeric_limits<long long>::max() - 10, 0, 800, 600, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accepting_monitor(two, c.x, c.y, c.width, c.height), c.monitor) << c.x << "," << c.y;
  EXPECT_EQ(accepting_monitor({}, 0, 0, 800, 600), std::nullopt);
}

TEST(MonitorOverlap, TakesTheFirstAcceptingMonitorInTheSystemsOrder) {
  const std::vector<MonitorRect> mirrored = {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
  EXPECT_EQ(accepting_monitor(mirrored, 10, 10, 400, 300), 0u);
}

}  // namespace
