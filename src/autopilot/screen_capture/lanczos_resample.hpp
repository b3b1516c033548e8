#pragma once
// Resampling of 8-bit RGBA images with the Lanczos filter of radius 3.

#include <cstdint>
#include <span>
#include <vector>

namespace tolvek::autopilot::screen_capture {

// The source image (width × height RGBA pixels, top row first) resampled to the new size. Two
// separable passes; taps outside the image are dropped and the remaining weights renormalised, so
// edges keep their colour. Every channel, alpha included, is filtered alike and rounded to 8 bits.
// Sizes of 0, or a pixel buffer of another length, give an empty result.
std::vector<std::uint8_t> resize_rgba_lanczos3(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t new_width,
                                               std::uint32_t new_height);

}  // namespace tolvek::autopilot::screen_capture
