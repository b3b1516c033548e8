#include "os/capture/png_encode.hpp"

#include <png.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tolvek::os::capture {

namespace {

std::string encoder_error(png_image& header) {
  std::string message = header.message;
  png_image_free(&header);
  return message.empty() ? std::string("the PNG encoder failed") : message;
}

}  // namespace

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
  // Written once, into room for the largest stream the image can make: asking the encoder for the
  // size first would compress the whole image twice. Only the pages written to are touched.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(header);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (!png_image_write_to_memory(&header, buffer.get(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return fail(encoder_error(header));
  }
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

}  // namespace tolvek::os::capture
