/*
 * Converts between PNG data and RGBA rows with libpng's simplified interface, and measures colours
 * inside a box of a picture. The box functions clip their box to the picture first, because
 * Pixels::at() does not check its coordinates. A box that lies outside thus becomes empty and
 * gives 0, black or a picture without pixels.
 */
#include "support/desktop_driver/pixels.hpp"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tolvek::test {
namespace {

// On a 40x60 picture {-5, 10, 50, 90} becomes {0, 10, 40, 60}. A box wholly outside comes back
// with right <= left or bottom <= top, which the callers must expect.
Box clip(const Pixels& pixels, Box box) {
  return {std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, pixels.width),
          std::min(box.bottom, pixels.height)};
}

}  // namespace

Rgb Pixels::at(int x, int y) const {
  // In a picture 10 wide, (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
  const auto* p = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {p[0], p[1], p[2]};
}

Result<Pixels> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return fail(std::string("not a PNG picture: ") + image.message);
  // Asks libpng to convert whatever the file holds to RGBA; it must be set before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  Pixels out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail("could not decode the PNG picture: " + message);
  }
  return out;
}

Result<void> write_png(const Pixels& pixels, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(pixels.width);
  image.height = static_cast<png_uint_32>(pixels.height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.rgba.data(), 0, nullptr))
    return fail("could not write " + path + ": " + image.message);
  return {};
}

int colour_distance(Rgb a, Rgb b) {
  // (10, 20, 30) against (13, 20, 25) gives max(3, 0, 5) = 5.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

double share_of_colour(const Pixels& pixels, Box box, Rgb colour, int tolerance) {
  box = clip(pixels, box);
  if (box.right <= box.left || box.bottom <= box.top) return 0;
  long matching = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x)
      if (colour_distance(pixels.at(x, y), colour) <= tolerance) ++matching;
  return static_cast<double>(matching) / (static_cast<double>(box.right - box.left) * (box.bottom - box.top));
}

Rgb dominant_colour(const Pixels& pixels, Box box) {
  box = clip(pixels, box);
  std::map<int, long> counts;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      const Rgb c = pixels.at(x, y);
      // One integer per colour: (18, 52, 86) becomes 0x123456. When counts tie, max_element keeps
      // the first, so the smallest key wins.
      ++counts[(c.r << 16) | (c.g << 8) | c.b];
    }
  if (counts.empty()) return {};
  const auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return {best->first >> 16, (best->first >> 8) & 0xff, best->first & 0xff};
}

Pixels crop(const Pixels& pixels, Box box) {
  box = clip(pixels, box);
  Pixels out;
  out.width = std::max(box.right - box.left, 0);
  out.height = std::max(box.bottom - box.top, 0);
  out.rgba.reserve(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
  for (int y = box.top; y < box.bottom; ++y) {
    // Rows are copied one at a time, since a source row is pixels.width long and not the box's
    // width.
    const auto* row = pixels.rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(pixels.width) + static_cast<size_t>(box.left)) * 4;
    out.rgba.insert(out.rgba.end(), row, row + static_cast<size_t>(out.width) * 4);
  }
  return out;
}

}  // namespace tolvek::test
