/*
 * Tests resize_rgba_lanczos3 on small generated images with four bytes a pixel. Exact results are
 * asked for where the answer is certain, such as an unchanged size or a flat colour, and just an
 * order of brightness near an edge.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "autopilot/screen_capture/lanczos_resample.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

// Channels vary differently with x and y, so shifted pixels or swapped channels show up. At 17 by
// 9 the largest values are 112, 40 and 128, so nothing wraps.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x * y) & 0xFF);
      p[3] = 255;
    }
  }
  return px;
}

TEST(LanczosResampleTest, SameSizeIsTheIdentity) {
  auto px = gradient(17, 9);
  EXPECT_EQ(resize_rgba_lanczos3(px, 17, 9, 17, 9), px);
}

TEST(LanczosResampleTest, FlatColourStaysFlatAndEdgesStaySharpWhenShrinking) {
  std::vector<std::uint8_t> flat(64 * 32 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 10, flat[i + 1] = 200, flat[i + 2] = 30, flat[i + 3] = 255;
  }
  // Neither ratio is whole (64 / 21 is about 3.05), so the filter weights differ between output
  // pixels. They must still add up to one, or the flat colour would drift.
  auto out = resize_rgba_lanczos3(flat, 64, 32, 21, 11);
  ASSERT_EQ(out.size(), 21u * 11u * 4u);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out[i], 10);
    ASSERT_EQ(out[i + 1], 200);
    ASSERT_EQ(out[i + 2], 30);
    ASSERT_EQ(out[i + 3], 255);
  }

  // Black left half, white right half: the halved image keeps pure colours away from the edge.
  std::vector<std::uint8_t> step(40 * 4 * 4, 0);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 20; x < 40; ++x) {
      for (int c = 0; c < 4; ++c) step[(y * 40 + x) * 4 + c] = 255;
    }
  }
  // The edge at source column 20 lands at output column 10. Columns 0 and 19 are far enough away
  // to stay pure; columns 8 and 11 lie close to it, where filtering may alter the values, so their
  // order is what counts.
  out = resize_rgba_lanczos3(step, 40, 4, 20, 2);
  ASSERT_EQ(out.size(), 20u * 2u * 4u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[(19) * 4], 255);
  EXPECT_LT(out[8 * 4], out[11 * 4]);
}

TEST(LanczosResampleTest, RefusesEmptySizesAndMismatchedBuffers) {
  auto px = gradient(4, 4);
  EXPECT_TRUE(resize_rgba_lanczos3(px, 4, 4, 0, 2).empty());
  // The buffer holds 4 * 4 * 4 = 64 bytes, while 4 by 5 would need 80.
  EXPECT_TRUE(resize_rgba_lanczos3(px, 4, 5, 2, 2).empty());
  EXPECT_EQ(resize_rgba_lanczos3(px, 4, 4, 1, 1).size(), 4u);
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
