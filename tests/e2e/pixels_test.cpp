// The region measures the screenshot checks rest on: they must tell a drawn control from a blank
// page, clip to the picture, and survive the trip through a PNG file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/desktop_driver/pixels.hpp"

namespace {

using namespace tolvek::test;

// Pixels are stored row by row from the top, four bytes each in RGBA order, with alpha fixed at
// 255.
Pixels filled(int width, int height, Rgb colour) {
  Pixels p{width, height, {}};
  for (int i = 0; i < width * height; ++i)
    p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(colour.r), static_cast<std::uint8_t>(colour.g),
                                 static_cast<std::uint8_t>(colour.b), 255});
  return p;
}

// Right and bottom are exclusive, so {10, 5, 30, 15} covers 20 by 10 pixels. The box is not
// clipped here and must lie inside the picture. Alpha stays as it was.
void paint(Pixels& p, Box box, Rgb colour) {
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      // In a picture 40 wide, pixel (14, 8) starts at byte (8 * 40 + 14) * 4 = 1336.
      auto* px = p.rgba.data() + (static_cast<size_t>(y) * p.width + x) * 4;
      px[0] = static_cast<std::uint8_t>(colour.r), px[1] = static_cast<std::uint8_t>(colour.g),
      px[2] = static_cast<std::uint8_t>(colour.b);
    }
}

TEST(ScreenshotMeasures, TellADrawnButtonFromABlankPage) {
  const Rgb white{255, 255, 255}, face{240, 240, 240}, ink{40, 40, 40};
  Pixels page = filled(40, 20, white);
  const Box button{10, 5, 30, 15};  // 200 pixels
  paint(page, button, face);
  paint(page, {14, 8, 24, 10}, ink);  // 20 pixels of "text"
  EXPECT_EQ(dominant_colour(page, button), face);
  // The text covers 20 of the button's 200 pixels, which leaves 180 / 200 = 0.9 for the face.
  EXPECT_DOUBLE_EQ(share_of_colour(page, button, face, 2), 0.9);
  EXPECT_DOUBLE_EQ(share_unlike(page, button, face, 40), 0.1);
  EXPECT_EQ(page.at(15, 9), ink);

  const Pixels blank = filled(40, 20, white);
  EXPECT_EQ(dominant_colour(blank, button), white);
  EXPECT_DOUBLE_EQ(share_unlike(blank, button, white, 40), 0.0);

  // Boxes are clipped to the picture; one wholly outside measures nothing.
  EXPECT_DOUBLE_EQ(share_of_colour(page, {-10, -10, 10, 5}, white, 0), 1.0);
  // No pixel is left after clipping, and the share must then be 0, not the NaN of 0 / 0.
  EXPECT_DOUBLE_EQ(share_of_colour(page, {50, 0, 60, 10}, white, 0), 0.0);
  EXPECT_EQ(dominant_colour(page, {50, 0, 60, 10}), Rgb{});
  // Only columns 30 to 39 and rows 15 to 19 exist, hence 10 by 5.
  const Pixels cut = crop(page, {30, 15, 99, 99});
  EXPECT_EQ(cut.width, 10);
  EXPECT_EQ(cut.height, 5);
  EXPECT_EQ(cut.rgba.size(), 10u * 5 * 4);
  // A crop counts from its own corner: (4, 3) is (14, 8) on the page, the first ink pixel.
  EXPECT_EQ(crop(page, button).at(4, 3), ink);
}

TEST(ScreenshotMeasures, PicturesSurviveAPngFileAndBadBytesAreRefused) {
  Pixels page = filled(7, 3, {1, 2, 3});
  // One odd pixel in the last corner, with three different channels, shows up flipped rows or
  // swapped colours.
  paint(page, {6, 2, 7, 3}, {250, 128, 7});
  const std::string path = std::string(std::getenv("TOLVEK_TEST_ROOT") ? std::getenv("TOLVEK_TEST_ROOT") : "/tmp") +
                           "/pixels-roundtrip.png";
  ASSERT_TRUE(write_png(page, path));
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  auto back = decode_png(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(back->rgba, page.rgba);

  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_png(garbage));
  // Half a PNG still starts with a valid signature, so refusing it takes more than a look at the
  // first bytes.
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(decode_png(bytes));
  EXPECT_FALSE(write_png(page, "/nonexistent-dir/x.png"));
}

}  // namespace
