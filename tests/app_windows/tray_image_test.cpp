#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "app/windows/taskbar_theme.hpp"

namespace {

using tolvek::app::tray_icon_image_for;
using tolvek::app::tray_template_png;

TEST(TrayImage, TemplateIsA36PixelRgbaPngWithSrgbAndExif) {
  const auto& png = tray_template_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.size(), 728u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  // IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(png[19], 36);
  EXPECT_EQ(png[23], 36);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
  const std::string bytes(png.begin(), png.end());
  EXPECT_NE(bytes.find("sRGB"), std::string::npos);
  EXPECT_NE(bytes.find("eXIf"), std::string::npos);
}

TEST(TrayImage, GlyphIsWhiteOnDarkAndBlackOnLightWithTheTemplatesAlpha) {
  const auto dark = tray_icon_image_for(true);
  const auto light = tray_icon_image_for(false);
  ASSERT_EQ(dark.width, 36);
  ASSERT_EQ(dark.height, 36);
  ASSERT_EQ(dark.rgba.size(), 36u * 36u * 4u);
  ASSERT_EQ(light.rgba.size(), dark.rgba.size());
  std::size_t opaque = 0, clear = 0, soft = 0;
  for (std::size_t i = 0; i < dark.rgba.size(); i += 4) {
    EXPECT_EQ(dark.rgba[i], 255);
    EXPECT_EQ(dark.rgba[i + 1], 255);
    EXPECT_EQ(dark.rgba[i + 2], 255);
    EXPECT_EQ(light.rgba[i], 0);
    EXPECT_EQ(light.rgba[i + 1], 0);
    EXPECT_EQ(light.rgba[i + 2], 0);
    EXPECT_EQ(dark.rgba[i + 3], light.rgba[i + 3]);
    const auto alpha = dark.rgba[i + 3];
    (alpha == 255 ? opaque : alpha == 0 ? clear : soft) += 1;
  }
  // A glyph with soft edges on a transparent ground: transparent pixels stay fully transparent.
  EXPECT_GT(opaque, 100u);
  EXPECT_GT(clear, 500u);
  EXPECT_GT(soft, 20u);
  // The corners are empty; the circle's centre at the top middle is solid.
  EXPECT_EQ(dark.rgba[3], 0);
  EXPECT_EQ(dark.rgba[(7 * 36 + 18) * 4 + 3], 255);
}

}  // namespace
