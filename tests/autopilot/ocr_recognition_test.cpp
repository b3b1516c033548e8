/*
 * Follows a capture from pixels to text blocks: an engine is created, the image size is fitted to
 * the engine's limit, engine lines become a reading, and word boxes become fractions of the image.
 * A scripted backend takes the place of the OCR engine, so a test first sets its languages and
 * readings, then creates an engine from it and hands that engine to the function under test.
 * Failures come back as values holding a message, and the tests compare those messages in full.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "scripted_ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using test::engine_line;
using test::engine_word;
using test::ScriptedOcrBackend;
using Lines = std::vector<os::ocr::OcrEngineLine>;

// The script has no languages at all, so no engine can be made for "de". The caller gets one fixed
// text that tells the user what to install.
TEST(OcrRecognitionTest, EngineCreationFailureGivesTheUnavailabilityMessage) {
  ScriptedOcrBackend platform;
  platform.first_language = "de";  // not installed
  auto engine = create_ocr_engine(platform);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(),
            "OCR is unavailable. Install the Tesseract OCR data (package tesseract-ocr-<language>) for one of the "
            "languages chosen in the desktop's language settings.");
}

TEST(OcrRecognitionTest, ScalesOnlyWhenTheEngineLimitDemandsIt) {
  struct Case {
    std::uint32_t width, height, limit, expected_width, expected_height;
  };
  // One factor serves both sides, so the picture keeps its shape: 1000 by 3000 under a limit of
  // 1000 shrinks by 3, and 333.3 rounds to 333.
  const Case cases[] = {
      {1000, 1000, 1000, 1000, 1000},  // exactly D by D: not scaled
      {4000, 1000, 1000, 1000, 250},   // wider than D only
      {1000, 3000, 1000, 333, 1000},
      {40, 25, 20, 20, 13},            // 12.5 rounds away from zero
      {10000, 1, 100, 100, 1},         // never below 1
  };
  for (const auto& c : cases) {
    auto size = ocr_image_size(c.width, c.height, c.limit);
    EXPECT_EQ(size.width, c.expected_width) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.expected_height) << c.width << "x" << c.height;
  }
}

TEST(OcrRecognitionTest, BlocksCoverTheirWordsAsFractionsFromTheBottomEdge) {
  OcrReading reading{
      RecognizedLine{"top", {RecognizedWord{"top", 10, 0, 30, 10}}},
      RecognizedLine{"bottom line", {RecognizedWord{"bottom", 0, 30, 40, 50}, RecognizedWord{"line", 50, 35, 100, 48}}},
      RecognizedLine{"no words", {}},
      RecognizedLine{"nan", {RecognizedWord{"a", NAN, 10, 20, 20}, RecognizedWord{"b", 30, 10, 40, 20}}},
  };
  // The image is 100 by 50 and pixel rows count from the top, while a box holds left, bottom,
  // width and height with the bottom edge as 0. "top" ends at row 10, so its bottom is 1 - 10/50 =
  // 0.8 and its height 10/50 = 0.2.
  auto blocks = blocks_from_reading(reading, 100, 50);
  // Four lines give three blocks, since a line without words has no box to report.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "top");
  EXPECT_FALSE(blocks[0].confidence.has_value());
  EXPECT_DOUBLE_EQ(blocks[0].box[0], 0.1);
  EXPECT_DOUBLE_EQ(blocks[0].box[1] + blocks[0].box[3], 1.0);  // touches the top edge
  EXPECT_DOUBLE_EQ(blocks[0].box[2], 0.2);
  EXPECT_DOUBLE_EQ(blocks[1].box[0], 0.0);
  EXPECT_DOUBLE_EQ(blocks[1].box[1], 0.0);  // touches the bottom edge
  EXPECT_DOUBLE_EQ(blocks[1].box[2], 1.0);
  EXPECT_DOUBLE_EQ(blocks[1].box[3], 0.4);
  EXPECT_DOUBLE_EQ(blocks[2].box[0], 0.3);  // the not-a-number left is ignored
  EXPECT_DOUBLE_EQ(blocks[2].box[2], 0.1);
}

TEST(OcrRecognitionTest, ReadingDropsBlankLinesAndBuildsTextsFromWords) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  os::ocr::OcrEngineLine no_words{"  engine text  ", {}};
  // Blankness is judged by the engine's line text, so this line goes although it has a word; the
  // ideographic space U+3000 counts as white space.
  os::ocr::OcrEngineLine blank{" \t\u3000", {engine_word("ghost", 0, 0, 10, 10)}};
  os::ocr::OcrEngineLine spaced{"ignored", {engine_word("a", 0, 0, 10, 10), engine_word("", 10, 0, 0, 10),
                                            engine_word("b", 20, 0, 10, 10)}};
  platform.languages = {{"en", Lines{no_words, blank, spaced}}};
  auto engine = platform.create_engine_from_user_languages();
  ASSERT_TRUE(engine.has_value());
  auto reading = recognize_ocr_lines(**engine, OcrImage{});
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->size(), 2u);
  EXPECT_EQ((*reading)[0].text, "  engine text  ");
  EXPECT_EQ((*reading)[1].text, "a b");
  // The empty word adds nothing to the text but keeps its place in the list, so "b" is still at
  // index 2 and ends at 20 + 10.
  EXPECT_DOUBLE_EQ((*reading)[1].words[2].right, 30.0);
}

TEST(OcrRecognitionTest, CaptureBlocksAreReadFromTheScaledImageAndFailWithThePrefix) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.max_dimension = 50;
  platform.languages = {{"en", Lines{engine_line({"Hi"}, 0, 0)}}};
  std::vector<std::uint8_t> pixels(200 * 40 * 4, 255);
  CapturedImageView image{200, 40, pixels};
  auto engine = platform.create_engine_from_user_languages();
  ASSERT_TRUE(engine.has_value());
  auto blocks = recognize_capture_blocks(platform, **engine, image);
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(platform.last_width, 50u);
  EXPECT_EQ(platform.last_height, 10u);
  ASSERT_EQ(blocks->size(), 1u);
  // The word is 20 wide in the scaled image of 50 by 10. Dividing by the capture's 200 would give
  // a box four times too narrow.
  EXPECT_DOUBLE_EQ((*blocks)[0].box[2], 20.0 / 50.0);  // a fraction of the OCR image

  platform.languages = {{"en", Lines{}}};
  // A new engine follows every change of the script, so the result cannot depend on what the
  // earlier engine held.
  engine = platform.create_engine_from_user_languages();
  blocks = recognize_capture_blocks(platform, **engine, image);
  ASSERT_TRUE(blocks.has_value());  // nothing read is a success
  EXPECT_TRUE(blocks->empty());

  platform.languages = {{"en", fail("device lost (0x887A0005)")}};
  engine = platform.create_engine_from_user_languages();
  blocks = recognize_capture_blocks(platform, **engine, image);
  ASSERT_FALSE(blocks.has_value());
  EXPECT_EQ(blocks.error(), "Could not recognize captured text with Tesseract: device lost (0x887A0005)");
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
