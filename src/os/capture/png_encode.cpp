#include "os/capture/png_encode.hpp"

#include <png.h>

#include <cstddef>
#include <string>

namespace tolvek::os::capture {

Result<std::vector<std::uint8_t>> encode_png(const CapturedImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the image has no pixels or its size does not match its pixels");
  }
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = image.width;
  header.height = image.height;
  header.format = PNG_FORMAT_RGBA;
  // The first call only measures; a second writes into a buffer of that size.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&header, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = header.message;
    png_image_free(&header);
    return fail(message);
  }
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&header, png.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = header.message;
    png_image_free(&header);
    return fail(message);
  }
  png.resize(size);
  return png;
}

}  // namespace tolvek::os::capture
