#pragma once
// Pictures for desktop tests: RGBA pixels decoded from PNG, written back as PNG for a person to look
// at, and the few region measures that checks of a screenshot need (colours with a tolerance, not
// the exact rendering of fonts).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolvek::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Rows top to bottom, four bytes a pixel: red, green, blue, alpha.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  Rgb at(int x, int y) const;
};

// An area of a picture, in its pixels; right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

Result<Pixels> decode_png(std::span<const std::uint8_t> png);
Result<void> write_png(const Pixels& pixels, const std::string& path);

// Largest difference of one channel.
int colour_distance(Rgb a, Rgb b);
// The share (0..1) of the box's pixels within `tolerance` of the colour; the box is clipped to the
// picture, and an empty box answers 0.
double share_of_colour(const Pixels& pixels, Box box, Rgb colour, int tolerance);
// The colour most pixels of the box have (exactly), e.g. a region's background.
Rgb dominant_colour(const Pixels& pixels, Box box);
// The share of the box's pixels farther than `tolerance` from the colour: ink on a background.
inline double share_unlike(const Pixels& pixels, Box box, Rgb colour, int tolerance) {
  return 1.0 - share_of_colour(pixels, box, colour, tolerance);
}
// The part of a picture, e.g. the window's area cut out of the desktop.
Pixels crop(const Pixels& pixels, Box box);

}  // namespace tolvek::test
