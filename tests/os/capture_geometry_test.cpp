// Cutting areas out of a snapshot, their PNG form, monitor lookup and the overlay's pointer rules.
#include <gtest/gtest.h>

#include <png.h>

#include <random>
#include <vector>

#include "os/capture/crop.hpp"
#include "os/capture/desktop_grab.hpp"
#include "os/capture/png_encode.hpp"
#include "os/capture/selection_overlay.hpp"
#include "os/capture/selection_state.hpp"

namespace tolvek::os::capture {
namespace {

// A snapshot whose every pixel tells where it is: blue = column, green = row, red = 7, and a fourth
// byte of garbage that must never reach a crop.
DesktopSnapshot numbered_snapshot(ScreenRect rect) {
  // Rows are stored top to bottom without padding, and the numbers count from the top left corner,
  // so the pixel at (-40, -30) of a desktop starting there holds column 0, row 0. Both must stay
  // below 256 to be unique: a wider or higher rectangle would repeat them.
  DesktopSnapshot s;
  s.rect = rect;
  for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
    for (std::int32_t x = rect.left; x < rect.right; ++x) {
      s.bgrx.insert(s.bgrx.end(), {static_cast<std::uint8_t>(x - rect.left), static_cast<std::uint8_t>(y - rect.top),
                                   7, static_cast<std::uint8_t>(x * 31 + y)});
    }
  }
  return s;
}

TEST(CropTest, CutsExactlyTheAreaAsOpaqueRgba) {
  // Monitors left of and above the primary one give negative coordinates.
  const auto snapshot = numbered_snapshot({-40, -30, 60, 50});
  struct Case {
    ScreenRect area;
  };
  const Case cases[] = {
      {{-40, -30, 60, 50}},  // the whole desktop: right and bottom edges are allowed
      {{-3, -2, 2, 3}},      // across the origin
      {{55, 45, 60, 50}},    // the bottom-right corner
      {{0, 0, 1, 1}},
  };
  // The area {-3, -2, 2, 3} is 5 by 5. Its first pixel lies 37 columns and 28 rows into the
  // snapshot, so blue must be -3 + 40 = 37 and green -2 + 30 = 28.
  for (const auto& c : cases) {
    auto image = crop_snapshot_to_rgba(snapshot, c.area);
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->width, c.area.width());
    ASSERT_EQ(image->height, c.area.height());
    // Widening the first factor makes the whole product std::size_t instead of 32-bit.
    ASSERT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
    for (std::uint32_t r = 0; r < image->height; ++r) {
      for (std::uint32_t col = 0; col < image->width; ++col) {
        // The crop's rows are packed with the crop's own width, not the snapshot's: in the 5 wide
        // area, row 1, column 2 starts at byte (1 * 5 + 2) * 4 = 28.
        const std::uint8_t* p = &image->pixels[(r * image->width + col) * 4];
        // Red moves from the third byte of the source to the first, and blue the other way. Equal
        // red values everywhere would hide a wrong row or column, which the next two checks catch.
        ASSERT_EQ(p[0], 7);
        ASSERT_EQ(p[1], c.area.top - snapshot.rect.top + static_cast<std::int32_t>(r));
        ASSERT_EQ(p[2], c.area.left - snapshot.rect.left + static_cast<std::int32_t>(col));
        ASSERT_EQ(p[3], 255);
      }
    }
  }
}

TEST(CropTest, RefusesEmptyAreasAndAreasLeavingTheDesktop) {
  const auto snapshot = numbered_snapshot({-40, -30, 60, 50});
  // Each rectangle breaks one rule by the smallest step or has no positive size; the inverted one
  // has a width of 10 - 20 = -10. Nothing is trimmed to fit: a single pixel outside refuses the
  // whole area.
  const ScreenRect refused[] = {
      {-40, -30, 61, 50},  // one pixel too wide
      {-40, -30, 60, 51},  // one pixel too high
      {-41, -30, 0, 0},    {0, -31, 5, 5},
      {10, 10, 10, 20},  // zero width
      {10, 10, 20, 10},  // zero height
      {20, 20, 10, 30},  // inverted
  };
  for (const auto& area : refused) {
    auto image = crop_snapshot_to_rgba(snapshot, area);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "The selected screen area is empty or outside the desktop");
  }
}

// Reads a PNG back through libpng's simplified API, so the encoder is judged by another decoder. A
// failure gives an empty vector and leaves width and height as they were, which no comparison with
// real pixels can match.
std::vector<std::uint8_t> decode_png(const std::vector<std::uint8_t>& png, std::uint32_t& width,
                                     std::uint32_t& height) {
  // Zeroing clears the fields libpng manages itself, and the version must be set before the first
  // call, which refuses any other value.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Reading the header fills in the file's own format. The wanted one is set after that and before
  // PNG_IMAGE_SIZE, which works out the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, the layout of CapturedImage. No background colour
  // is needed because alpha is kept.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(PngEncodeTest, DecodesToExactlyTheCroppedPixels) {
  const auto snapshot = numbered_snapshot({0, 0, 37, 23});
  // Starting at (3, 2) leaves 37 - 3 = 34 columns and 23 - 2 = 21 rows, so the crop's stride
  // differs from the snapshot's.
  auto image = crop_snapshot_to_rgba(snapshot, {3, 2, 37, 23});
  ASSERT_TRUE(image.has_value());
  auto png = encode_png(*image);
  ASSERT_TRUE(png.has_value()) << png.error();
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  // The header chunk follows the 8 signature bytes: 4 of length, 4 of type, 4 of width and 4 of
  // height bring the bit depth to byte 24. Colour type is byte 25, then compression, filter and,
  // at 28, interlacing.
  EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
  EXPECT_EQ((*png)[28], 0) << "not interlaced";
  std::uint32_t width = 0, height = 0;
  EXPECT_EQ(decode_png(*png, width, height), image->pixels);
  EXPECT_EQ(width, 34u);
  EXPECT_EQ(height, 21u);
}

// Noise does not compress: the stream is at its largest, so room short of the encoder's bound shows.
TEST(PngEncodeTest, NoiseDecodesToItsPixels) {
  CapturedImage noise{std::vector<std::uint8_t>(std::size_t{257} * 131 * 4), 257, 131};
  // The fixed seed gives the same bytes on every run and every standard library, as the engine's
  // output is set by the C++ standard.
  std::mt19937 bits(7);
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>(bits());
  auto png = encode_png(noise);
  ASSERT_TRUE(png.has_value()) << png.error();
  // Shows that the noise really did not shrink: 257 * 131 * 4 = 134668 bytes of pixels, to which
  // PNG adds a filter byte for every row and its chunks.
  EXPECT_GT(png->size(), noise.pixels.size());
  std::uint32_t width = 0, height = 0;
  EXPECT_EQ(decode_png(*png, width, height), noise.pixels);
  EXPECT_EQ(width, 257u);
  EXPECT_EQ(height, 131u);
}

TEST(PngEncodeTest, RefusesAnImageWithoutPixels) {
  EXPECT_FALSE(encode_png(CapturedImage{}).has_value());
  // One RGBA pixel needs 4 bytes and only 3 are given, so the size of the buffer is checked
  // against the dimensions.
  EXPECT_FALSE(encode_png(CapturedImage{{1, 2, 3}, 1, 1}).has_value());
}

TEST(MonitorLookupTest, ContainingMonitorElseTheNearest) {
  // Two monitors of different heights with a gap between them, one left of the origin.
  const std::vector<ScreenRect> monitors = {{-800, 0, 0, 600}, {100, 0, 1100, 900}};
  struct Case {
    std::int32_t x, y;
    std::size_t expected;
  };
  // Distance runs to the last pixel inside, as right and bottom are exclusive. From (60, 10) the
  // first monitor ends 61 columns away, at -1, and the second begins 40 away. From (50, 800) the
  // first is also 201 rows off.
  const Case cases[] = {
      {-800, 0, 0}, {-1, 599, 0}, {100, 0, 1}, {1099, 899, 1},
      {0, 10, 0},     // right edge of the first is exclusive: nearest is the first (distance 1)
      {60, 10, 1},    // in the gap, nearer the second
      {20, 10, 0},    // in the gap, nearer the first
      {50, 800, 1},   // in the gap below the shorter monitor: the taller one is nearer
      {-5000, -5000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_at_point(monitors, c.x, c.y), monitors[c.expected]) << c.x << "," << c.y;
  }
}

struct Pointer {
  PointerEvent event;
  std::int32_t x, y;
};

// Replays the events in order on a fresh state and hands that state back. Events after a result
// are still passed on, so the state itself has to ignore them.
SelectionOverlayState run_pointer(bool pick_monitor, const std::vector<Pointer>& events) {
  SelectionOverlayState state;
  state.bounds = {-100, 0, 300, 200};
  state.pick_monitor = pick_monitor;
  // The two monitors meet at x = 0 and together fill the bounds, so the column alone decides.
  const MonitorLookup monitors = [](std::int32_t x, std::int32_t) -> Result<ScreenRect> {
    return x < 0 ? ScreenRect{-100, 0, 0, 200} : ScreenRect{0, 0, 300, 200};
  };
  for (const auto& e : events) handle_pointer(state, e.event, e.x, e.y, monitors);
  return state;
}

TEST(SelectionStateTest, DraggedRectangles) {
  using enum PointerEvent;
  struct Case {
    const char* name;
    std::vector<Pointer> events;
    std::optional<ScreenRect> expected;
  };
  // Sides are measured after sorting the corners and stopping at the bounds: 10 to 14 is 4 and
  // refused, 0 to 5 is 5 and taken. A release at 900 counts as 300, the exclusive right edge.
  const Case cases[] = {
      {"forward drag", {{press, 10, 20}, {move, 40, 50}, {release, 40, 50}}, ScreenRect{10, 20, 40, 50}},
      {"backward drag is the same", {{press, 40, 50}, {move, 10, 20}, {release, 10, 20}}, ScreenRect{10, 20, 40, 50}},
      {"exactly 5 by 5", {{press, 0, 0}, {release, 5, 5}}, ScreenRect{0, 0, 5, 5}},
      {"past the edges stops at them", {{press, 250, 150}, {release, 900, 900}}, ScreenRect{250, 150, 300, 200}},
      {"past the left edge", {{press, -50, 10}, {release, -900, 100}}, ScreenRect{-100, 10, -50, 100}},
      {"a click is no selection", {{press, 10, 10}, {release, 10, 10}}, std::nullopt},
      {"4 wide is too small", {{press, 10, 10}, {release, 14, 40}}, std::nullopt},
      {"4 high is too small", {{press, 10, 10}, {release, 40, 14}}, std::nullopt},
      {"another try after a small one",
       {{press, 10, 10}, {release, 12, 12}, {move, 30, 30}, {press, 30, 30}, {release, 60, 70}},
       ScreenRect{30, 30, 60, 70}},
      {"moves without a button select nothing", {{move, 10, 10}, {move, 50, 50}, {release, 60, 60}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = run_pointer(false, c.events);
    // The result has two layers: the outer optional says whether the overlay is done, the inner
    // one holds the area or an error. A drag that is too small leaves the outer one empty, so the
    // user can try again.
    if (c.expected) {
      ASSERT_TRUE(state.result.has_value()) << c.name;
      ASSERT_TRUE(state.result->has_value()) << c.name;
      EXPECT_EQ(**state.result, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(state.result.has_value()) << c.name;
      EXPECT_FALSE(state.selection_visible) << c.name;
    }
  }
}

TEST(SelectionStateTest, PickingMonitorsFollowsThePointerAndAClickTakesIt) {
  using enum PointerEvent;
  auto moving = run_pointer(true, {{move, -10, 10}});
  EXPECT_FALSE(moving.result.has_value());
  EXPECT_TRUE(moving.selection_visible);
  EXPECT_EQ(moving.selection, (ScreenRect{-100, 0, 0, 200}));
  auto moved_on = run_pointer(true, {{move, -10, 10}, {move, 10, 10}});
  EXPECT_EQ(moved_on.selection, (ScreenRect{0, 0, 300, 200}));
  // The last move was over the left monitor, yet the right one is taken: the click's own position
  // counts, not the area highlighted before it.
  auto clicked = run_pointer(true, {{move, -10, 10}, {press, 10, 10}, {release, 10, 10}});
  ASSERT_TRUE(clicked.result.has_value() && clicked.result->has_value());
  EXPECT_EQ(**clicked.result, (ScreenRect{0, 0, 300, 200}));
}

TEST(SelectionStateTest, TheFirstResultWins) {
  using enum PointerEvent;
  auto state = run_pointer(false, {{press, 0, 0}, {release, 50, 50}});
  cancel_selection(state);
  // The empty lookup is enough here, since the state drags rectangles and already has its result.
  handle_pointer(state, press, 60, 60, {});
  ASSERT_TRUE(state.result.has_value() && state.result->has_value());
  EXPECT_EQ(**state.result, (ScreenRect{0, 0, 50, 50}));

  SelectionOverlayState cancelled;
  cancel_selection(cancelled);
  // The reverse order: once cancelled, a finished area can no longer replace the error.
  finish_selection(cancelled, ScreenRect{0, 0, 9, 9});
  ASSERT_FALSE(cancelled.result->has_value());
  EXPECT_EQ(cancelled.result->error(), "Screen capture was cancelled");
}

// Printed on every selection on Linux: it names the X11 limit, with no code of another system.
TEST(SelectionOverlayTextTest, TheExclusionNoticeCarriesNoErrorCode) {
  const std::string text = capture_exclusion_unavailable_text();
  EXPECT_NE(text.find("X11"), std::string::npos);
  EXPECT_EQ(text.find("0x"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::os::capture
