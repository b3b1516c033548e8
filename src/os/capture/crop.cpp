/*
 * Copies a rectangle out of a desktop snapshot with its channels reordered, and zeroes rectangles
 * inside one. Both functions take areas in the coordinates of the snapshot's rect and subtract its
 * left and top to find the place in the buffer, whose rows are packed at four bytes per pixel. An
 * area that sticks out is refused by the crop but clipped by the blanking.
 */
#include "os/capture/crop.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tolvek::os::capture {

Result<CapturedImage> crop_snapshot_to_rgba(const DesktopSnapshot& snapshot, const ScreenRect& area) {
  const ScreenRect& rect = snapshot.rect;
  if (area.left < rect.left || area.top < rect.top || area.right > rect.right || area.bottom > rect.bottom ||
      area.right <= area.left || area.bottom <= area.top) {
    return fail(std::string(kAreaOutsideDesktopMessage));
  }
  const auto snapshot_width = static_cast<std::size_t>(rect.width());
  const auto width = static_cast<std::size_t>(area.width());
  const auto height = static_cast<std::size_t>(area.height());
  if (snapshot.bgrx.size() < snapshot_width * static_cast<std::size_t>(rect.height()) * 4) {
    return fail(std::string(kAreaOutsideDesktopMessage));
  }
  CapturedImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(width * height * 4);
  // Widened to 64 bits before subtracting, so far-apart coordinates cannot overflow. A snapshot
  // starting at -1920 and an area starting at -1900 give column 20.
  const auto column = static_cast<std::size_t>(std::int64_t{area.left} - rect.left);
  const auto first_row = static_cast<std::size_t>(std::int64_t{area.top} - rect.top);
  std::uint8_t* out = image.pixels.data();
  for (std::size_t r = 0; r < height; ++r) {
    const std::uint8_t* in = snapshot.bgrx.data() + ((first_row + r) * snapshot_width + column) * 4;
    for (std::size_t c = 0; c < width; ++c, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
  return image;
}

void blank_snapshot_areas(DesktopSnapshot& snapshot, const std::vector<ScreenRect>& areas) {
  const ScreenRect& rect = snapshot.rect;
  const auto snapshot_width = static_cast<std::size_t>(rect.width());
  if (snapshot.bgrx.size() < snapshot_width * static_cast<std::size_t>(rect.height()) * 4) return;
  for (const auto& area : areas) {
    const std::int32_t left = std::max(area.left, rect.left), right = std::min(area.right, rect.right);
    const std::int32_t top = std::max(area.top, rect.top), bottom = std::min(area.bottom, rect.bottom);
    // An area wholly outside the snapshot comes out of the clipping with its edges crossed or
    // equal; the casts below need a positive width.
    if (right <= left || bottom <= top) continue;
    const auto column = static_cast<std::size_t>(std::int64_t{left} - rect.left);
    const auto width = static_cast<std::size_t>(std::int64_t{right} - left);
    for (std::int32_t y = top; y < bottom; ++y) {
      const auto row = static_cast<std::size_t>(std::int64_t{y} - rect.top);
      // The fourth byte becomes 0 too, which a later crop does not show, since it writes its own
      // alpha.
      std::memset(snapshot.bgrx.data() + (row * snapshot_width + column) * 4, 0, width * 4);
    }
  }
}

}  // namespace tolvek::os::capture
