#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "os/ocr/tesseract_engine.hpp"
#include "text_fixture.hpp"

namespace tolvek::os::ocr {
namespace {

using namespace std::chrono_literals;

const OcrLanguage kEnglish{"en", "eng"};

TEST(TesseractEngineTest, ReadsLinesAndWordBoxesOfARenderedImage) {
  auto image = test::render_text_image("Hello World 12345\ncapture test line two");
  ASSERT_TRUE(image.has_value()) << image.error();
  TesseractEngineOptions options;
  options.recognition_timeout = 5min;  // a busy machine is slow, not stuck
  auto engine = open_tesseract_engine(kEnglish, options);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  EXPECT_EQ(engine->language().tag, "en");
  EXPECT_EQ(engine->max_image_dimension(), kDefaultMaxImageDimension);
  auto lines = engine->recognize(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text, "Hello World 12345");
  ASSERT_EQ((*lines)[0].words.size(), 3u);
  EXPECT_EQ((*lines)[1].words[0].text, "capture");
  const auto& hello = (*lines)[0].words[0];
  const auto& world = (*lines)[0].words[1];
  EXPECT_GE(hello.x, 20.0f);  // inside the 30 px margin, give or take
  EXPECT_LT(hello.x + hello.width, world.x);
  EXPECT_LT(hello.y + hello.height, (*lines)[1].words[0].y + (*lines)[1].words[0].height);
  EXPECT_LE(world.x + world.width, static_cast<float>(image->width));

  // The engine can be used again.
  auto again = engine->recognize(*image);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 2u);
}

TEST(TesseractEngineTest, RefusesMissingLanguagesAndMalformedImages) {
  auto missing = open_tesseract_engine(OcrLanguage{"xx", "nonexistent"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().ends_with("(0x80070002)")) << missing.error();

  auto engine = open_tesseract_engine(kEnglish);
  ASSERT_TRUE(engine.has_value());
  OcrImage short_buffer{10, 10, std::vector<std::uint8_t>(10 * 10 * 4 - 1)};
  auto result = engine->recognize(short_buffer);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().ends_with("(0x80070057)")) << result.error();
  EXPECT_FALSE(engine->recognize(OcrImage{}).has_value());
}

TEST(TesseractEngineTest, GivesUpOnARecognitionThatOverrunsItsTimeOut) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += (i ? "\n" : "") + ("Line of text number " + std::to_string(i) + " for a slow page");
  auto image = test::render_text_image(text, {.point_size = 20});
  ASSERT_TRUE(image.has_value()) << image.error();
  TesseractEngineOptions options;
  options.recognition_timeout = 1ms;
  auto engine = open_tesseract_engine(kEnglish, options);
  ASSERT_TRUE(engine.has_value());
  auto result = engine->recognize(*image);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The OCR engine did not finish within 1 ms (0x800705B4)");
  auto later = engine->recognize(*image);
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().ends_with("(0x800700AA)")) << later.error();
}

}  // namespace
}  // namespace tolvek::os::ocr
