#pragma once
// Rectangles of the desktop and the pixels cut out of it.

#include <cstdint>
#include <vector>

namespace tolvek::os::capture {

// Physical pixels of the whole desktop; right and bottom are exclusive.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int64_t width() const { return std::int64_t{right} - left; }
  std::int64_t height() const { return std::int64_t{bottom} - top; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The frozen picture of the whole desktop: rows of width × 4 bytes, top row first, each pixel blue,
// green, red and a fourth byte whose value means nothing.
struct DesktopSnapshot {
  ScreenRect rect;
  std::vector<std::uint8_t> bgrx;
};

// A cut-out area: rows top to bottom, red, green, blue, alpha (always 255); both sides at least 1.
struct CapturedImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace tolvek::os::capture
