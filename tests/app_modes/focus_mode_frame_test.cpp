// Focus Mode frame arithmetic: accepted geometries, pixel rounding, the monitor test and the planned
// frame of a switch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/modes/focus_mode_frame.hpp"

namespace {

using namespace tolvek::app;
using tolvek::records::WindowGeometry;

// Checks the arithmetic that turns a requested window geometry into a frame in physical pixels,
// first piece by piece and then as a whole. The early tests cover the accepted sizes and
// positions, rounding, the overlap that counts as being on a monitor, and centring. The last two
// run the complete plan, where these rules meet: sizes are scaled and rounded, borders are added,
// and a frame that no monitor shows is moved to a fallback monitor.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The smallest accepted size depends on the direction: 400 x 300 when entering (active true), 600
// x 400 when leaving, so the same 400 x 300 passes one way and fails the other. The bounds
// themselves are accepted. NaN needs its own rows because each ordered comparison with it is
// false, so a check that only looks for values out of range would let it through.
TEST(FocusModeGeometry, AcceptsOnlyFramesWithinTheLimitsOfTheDirection) {
  struct Case {
    WindowGeometry geometry;
    bool active;
    bool valid;
  };
  const Case cases[] = {
      {{400, 300, {}, {}}, true, true},
      {{399.9, 300, {}, {}}, true, false},
      {{400, 299.9, {}, {}}, true, false},
      {{5740, 3000, {}, {}}, true, true},
      {{5740.1, 3000, {}, {}}, true, false},
      {{400, 3000.1, {}, {}}, true, false},
      // Leaving accepts 600 x 400 (and enlarges it later) but nothing smaller.
      {{600, 400, {}, {}}, false, true},
      {{599, 400, {}, {}}, false, false},
      {{600, 399, {}, {}}, false, false},
      {{400, 300, {}, {}}, false, false},
      // Positions: both or neither, finite, within 100000.
      {{500, 400, 10.0, {}}, true, false},
      {{500, 400, {}, 10.0}, true, false},
      {{500, 400, 100000.0, -100000.0}, true, true},
      {{500, 400, 100000.5, 0.0}, true, false},
      {{500, 400, 0.0, -100000.5}, true, false},
      {{500, 400, kNaN, 0.0}, true, false},
      {{500, 400, 0.0, kInf}, true, false},
      {{kNaN, 400, {}, {}}, true, false},
      {{500, kInf, {}, {}}, true, false},
      {{-kInf, 400, {}, {}}, false, false},
  };
  for (const auto& c : cases) {
    // In the failure text a position of -1 can also mean that none was given.
    EXPECT_EQ(focus_geometry_valid(c.geometry, c.active), c.valid)
        << c.geometry.width << "x" << c.geometry.height << " x=" << c.geometry.position_x.value_or(-1)
        << " y=" << c.geometry.position_y.value_or(-1) << " active=" << c.active;
  }
}

// The halves tell this rounding from others: half-to-even would give 2 for 2.5, and floor(x + 0.5)
// would give -2 for -2.5. Clamping matters because converting a double beyond the range of int is
// undefined behaviour in C++; NaN has no nearest pixel and becomes 0.
TEST(FocusModeGeometry, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    double value;
    int pixels;
  };
  const Case cases[] = {
      {0.5, 1},     {-0.5, -1},   {1.49, 1},   {2.5, 3}, {-2.5, -3},
      {kNaN, 0},    {1e12, std::numeric_limits<int>::max()}, {-1e12, std::numeric_limits<int>::min()},
      {kInf, std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_pixel(c.value), c.pixels) << c.value;
}

// The frame needs 64 px of overlap in width and in height. At x = -436 a 500 px wide frame shows
// 500 - 436 = 64 px and counts; one pixel further left it does not.
TEST(FocusModeGeometry, AFrameIsOnAMonitorWhenItOverlapsBy64BothWays) {
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    ScreenRect frame;
    bool on;
  };
  const Case cases[] = {
      {{100, 100, 500, 400}, true},
      {{1920 - 64, 0, 500, 400}, true},    // 64 px on the first monitor's right edge (and on the second)
      {{-436, 0, 500, 400}, true},         // exactly 64 px visible on the left
      {{-437, 0, 500, 400}, false},        // 63 px
      {{0, 1080 - 63, 500, 400}, false},   // 63 px at the bottom
      {{0, 1080 - 64, 500, 400}, true},
      {{3200 - 63, 0, 500, 400}, false},   // 63 px on the second monitor's right edge
      {{5000, 5000, 500, 400}, false},
      {{1800, 1000, 200, 60}, false},      // 60 px tall: never 64 vertically
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_on_a_monitor(c.frame, monitors), c.on) << c.frame.x << "," << c.frame.y;
  // With no monitors at all, no frame is on one, whatever its position.
  EXPECT_FALSE(frame_on_a_monitor({0, 0, 500, 400}, {}));
}

// An odd remainder rounds down: (1000 - 401) / 2 = 299.5 gives 299. A frame larger than the
// monitor keeps its size and starts at the top left corner, so its offset never turns negative.
TEST(FocusModeGeometry, CentresOnAMonitorOrStartsAtItsCornerWhenTooLarge) {
  EXPECT_EQ(centre_on_monitor({100, 50, 1000, 800}, {401, 300}), (ScreenRect{100 + 299, 50 + 250, 401, 300}));
  EXPECT_EQ(centre_on_monitor({100, 50, 1000, 800}, {1200, 900}), (ScreenRect{100, 50, 1200, 900}));
  EXPECT_EQ(centre_on_monitor({-1920, 0, 1920, 1080}, {1920, 100}), (ScreenRect{-1920, 490, 1920, 100}));
}

// Follows a switch from the present window and the requested geometry to the outer frame and the
// inner size. The size of the present window is logical: at scale 2, 640 wide means 1280 px, so a
// new width of 1000 px moves x by (1280 - 1000) / 2 = 140.
TEST(FocusModeGeometry, PlansTheFrameOfASwitch) {
  const ScreenRect main{0, 0, 1920, 1080};
  const ScreenRect side{1920, 0, 1280, 1024};
  const std::vector<ScreenRect> monitors{main, side};
  // A 1280 x 800 workspace at (200, 100), 2 px borders and a 30 px title bar.
  const FrameNow now{200, 100, 1280, 800, 1.0};
  // Border totals for both sides together, already in physical pixels: at scale 2 an inner width
  // of 1000 still becomes 1004, not 1008.
  const PixelSize frame{4, 32};
  struct Case {
    const char* name;
    FrameNow now;
    WindowGeometry geometry;
    bool active;
    std::vector<ScreenRect> monitors;
    // Fallbacks for a frame that is on no monitor: the current monitor comes first, and the
    // primary serves when there is no current one.
    std::optional<ScreenRect> current, primary;
    FramePlan plan;
  };
  const Case cases[] = {
      {"explicit position kept", now, {560, 440, 1000.0, 500.0}, true, monitors, main, main,
       {{1000, 500, 564, 472}, {560, 440}}},
      {"no position keeps the centre", now, {560, 440, {}, {}}, true, monitors, main, main,
       {{200 + 360, 100 + 180, 564, 472}, {560, 440}}},
      {"leaving enlarges to 800 x 520", {560, 280, 560, 440, 1.0}, {600, 400, {}, {}}, false, monitors, main, main,
       {{560 - 120, 280 - 40, 804, 552}, {800, 520}}},
      {"scale doubles sizes, positions stay physical", {400, 200, 640, 400, 2.0}, {500, 350.25, 900.0, 300.0}, true,
       monitors, main, main, {{900, 300, 1004, 733}, {1000, 701}}},
      {"centre kept at scale 2", {400, 200, 640, 400, 2.0}, {500, 300, {}, {}}, true, monitors, main, main,
       {{400 + 140, 200 + 100, 1004, 632}, {1000, 600}}},
      {"off every monitor goes to the current one", now, {560, 440, 9000.0, 9000.0}, true, monitors, side, main,
       {{1920 + 358, 276, 564, 472}, {560, 440}}},
      {"63 px overlap is not enough", now, {560, 440, -501.0, 0.0}, true, monitors, std::nullopt, main,
       {{678, 304, 564, 472}, {560, 440}}},
      {"64 px overlap is kept", now, {560, 440, -500.0, 0.0}, true, monitors, std::nullopt, main,
       {{-500, 0, 564, 472}, {560, 440}}},
      {"larger than the monitor starts at its corner", now, {5740, 3000, 50.0, 50.0}, true, {{0, 0, 40, 40}},
       ScreenRect{0, 0, 40, 40}, std::nullopt, {{0, 0, 5744, 3032}, {5740, 3000}}},
  };
  for (const auto& c : cases) {
    auto plan = plan_focus_frame(c.now, c.geometry, c.active, frame, c.monitors, c.current, c.primary);
    // A failed ASSERT leaves the test at once, so the plan is not read without a value, and the
    // remaining cases do not run.
    ASSERT_TRUE(plan) << c.name << ": " << plan.error();
    EXPECT_EQ(*plan, c.plan) << c.name << ": got " << plan->outer.x << "," << plan->outer.y << " "
                             << plan->outer.width << "x" << plan->outer.height << " inner " << plan->inner.width
                             << "x" << plan->inner.height;
  }
}

TEST(FocusModeGeometry, APlanWithoutAnyMonitorFails) {
  // The position 99999 is within the accepted 100000, so the geometry is valid and only the lack
  // of a monitor can make the plan fail.
  auto plan = plan_focus_frame({0, 0, 800, 600, 1.0}, {560, 440, 99999.0, 99999.0}, true, {0, 0}, {}, std::nullopt,
                               std::nullopt);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "No monitor available for Focus Mode");
  // A frame that is visible needs no fallback monitor.
  EXPECT_TRUE(plan_focus_frame({0, 0, 800, 600, 1.0}, {560, 440, 0.0, 0.0}, true, {0, 0}, {{{0, 0, 800, 600}}},
                               std::nullopt, std::nullopt));
}

}  // namespace
