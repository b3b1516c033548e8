#pragma once
// PNG images of captured areas.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "os/capture/screen_rect.hpp"

namespace tolvek::os::capture {

// One 8-bit RGBA PNG image (colour type 6, not interlaced) of exactly the image's pixels, or the
// encoder's error text.
Result<std::vector<std::uint8_t>> encode_png(const CapturedImage& image);

}  // namespace tolvek::os::capture
