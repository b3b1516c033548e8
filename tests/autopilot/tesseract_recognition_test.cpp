// The capture's recognition end to end on the system's Tesseract, with text rendered by the tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../os/text_fixture.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "autopilot/screen_capture/ocr_second_pass.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"
#include "../os/text_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using os::ocr::TesseractBackendOptions;

std::vector<std::string> texts(const std::vector<records::OcrBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

// The outcome of one recognition: an empty error means success, and with an error there are no
// blocks.
struct Recognition {
  std::vector<records::OcrBlock> blocks;
  std::string error;
};

// Goes the way of a capture from engine creation to finished blocks, with a new backend per call
// so that options do not carry over. The backend is declared before the engine and is therefore
// destroyed after it.
Recognition recognize(const os::ocr::OcrImage& image, TesseractBackendOptions options) {
  auto platform = make_tesseract_ocr_backend(std::move(options));
  auto engine = create_ocr_engine(*platform);
  if (!engine) return {{}, engine.error()};
  auto blocks = recognize_capture_blocks(*platform, **engine, CapturedImageView{image.width, image.height, image.rgba});
  if (!blocks) return {{}, blocks.error()};
  return {std::move(*blocks), {}};
}

// Real recognitions on a machine busy with the rest of the suite can take far longer than the
// program's own limit; the limit itself is tested with an engine that cannot make it.
TesseractBackendOptions for_user(std::vector<std::string> languages) {
  TesseractBackendOptions options;
  options.user_languages = std::move(languages);
  options.engine.recognition_timeout = std::chrono::minutes(5);
  return options;
}

// Each case gives the user one language and expects every rendered line back as a block of its
// own, in reading order and letter for letter.
TEST(TesseractRecognitionTest, ReadsRenderedTextInEnglishRussianAndChinese) {
  struct Case {
    std::vector<std::string> user;
    std::string text;
    std::string font;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"en-US"}, "Hello World 12345\ncapture test line two", "DejaVu-Sans",
       {"Hello World 12345", "capture test line two"}},
      {{"ru-RU"}, "Привет мир, это проверка\nРаспознавание русского текста", "DejaVu-Sans",
       {"Привет мир, это проверка", "Распознавание русского текста"}},
      {{"zh-CN"}, "今天天气很好\n我们一起去公园散步", "Noto-Sans-CJK-SC", {"今天天气很好", "我们一起去公园散步"}},
  };
  for (const auto& c : cases) {
    auto image = test::render_text_image(c.text, {.font = c.font});
    ASSERT_TRUE(image.has_value()) << image.error();
    auto result = recognize(*image, for_user(c.user));
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(texts(result.blocks), c.expected) << c.user[0];
    ASSERT_EQ(result.blocks.size(), 2u);
    for (const auto& block : result.blocks) {
      EXPECT_FALSE(block.confidence.has_value());
      // A box is left, bottom, width and height as fractions of the image. The text lies inside
      // the picture's margins, so no edge may touch 0 or 1; a box in pixels would fail the upper
      // checks.
      EXPECT_GT(block.box[0], 0.0);
      EXPECT_GT(block.box[1], 0.0);
      EXPECT_LT(block.box[0] + block.box[2], 1.0);
      EXPECT_LT(block.box[1] + block.box[3], 1.0);
    }
    // y grows upwards: the first line sits above the second.
    EXPECT_GT(result.blocks[0].box[1], result.blocks[1].box[1] + result.blocks[1].box[3]);
  }
}

TEST(TesseractRecognitionTest, ChineseEngineMergesTheEnglishReadingOfLatinText) {
  auto image = test::render_text_image("价格 100 元\nHello world", {.font = "Noto-Sans-CJK-SC"});
  ASSERT_TRUE(image.has_value()) << image.error();
  // Only Chinese is among the user's languages, yet the Latin line has to come back with its words
  // and spacing intact, while the mixed line keeps the Chinese reading.
  auto result = recognize(*image, for_user({"zh-CN"}));
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(texts(result.blocks), (std::vector<std::string>{"价格 100 元", "Hello world"}));
}

// Compares three results on one image: the English engine alone, the full recognition with Russian
// among the user's languages, and the full recognition without it.
TEST(TesseractRecognitionTest, SecondPassReplacesALineThatIsNotInTheEnginesLanguage) {
  const std::string english = "The quick brown fox jumps over the lazy dog";
  const std::string russian = "Съешь же ещё этих мягких французских булок";
  auto image = test::render_text_image(english + "\n" + russian);
  ASSERT_TRUE(image.has_value()) << image.error();

  // The English engine alone does not read the Russian line as Russian.
  auto platform = make_tesseract_ocr_backend(for_user({"en", "ru"}));
  auto engine = create_ocr_engine(*platform);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  auto first = recognize_ocr_lines(**engine, *image);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 2u);
  // The precondition of the test: if the first engine already read the Russian line correctly, the
  // result below would say nothing about the second pass.
  ASSERT_NE((*first)[1].text, russian);

  auto result = recognize(*image, for_user({"en", "ru"}));
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(texts(result.blocks), (std::vector<std::string>{english, russian}));

  // Without Russian among the user's languages, the ranking keeps Chinese and Japanese only, and the
  // line stays as the English engine read it.
  result = recognize(*image, for_user({"en"}));
  ASSERT_EQ(result.error, "");
  ASSERT_EQ(result.blocks.size(), 2u);
  EXPECT_EQ(result.blocks[0].text, english);
  // The line is compared with the first engine's own output rather than a fixed string, because
  // what English makes of Cyrillic letters is up to the installed data.
  EXPECT_EQ(result.blocks[1].text, (*first)[1].text);
}

TEST(TesseractRecognitionTest, ScaledCapturesKeepTheirTextAndRelativeBoxes) {
  // The large type leaves the letters readable after the picture is shrunk to half its size.
  auto image = test::render_text_image("Hello World 12345\ncapture test line two", {.point_size = 60});
  ASSERT_TRUE(image.has_value()) << image.error();
  auto full = recognize(*image, for_user({"en"}));
  ASSERT_EQ(full.error, "");
  TesseractBackendOptions options = for_user({"en"});
  // A limit of half the width forces a reduction to at most half: a picture 1200 px wide would be
  // read at no more than 600.
  options.engine.max_image_dimension = image->width / 2;
  auto half = recognize(*image, options);
  ASSERT_EQ(half.error, "");
  EXPECT_EQ(texts(half.blocks), texts(full.blocks));
  ASSERT_EQ(half.blocks.size(), full.blocks.size());
  for (std::size_t i = 0; i < half.blocks.size(); ++i) {
    // Boxes are relative to the image, so scaling should not move them. The tolerance is 3 percent
    // of a side, which leaves room for rounding to the coarser pixels.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(half.blocks[i].box[k], full.blocks[i].box[k], 0.03);
  }
}

// Covers two causes with one message: data that does not include the user's language, and a data
// directory with nothing in it. The first part needs a system without German data.
TEST(TesseractRecognitionTest, NoInstalledLanguageForTheUserMeansOcrIsUnavailable) {
  auto de = make_tesseract_ocr_backend(for_user({"de-DE"}));
  auto engine = create_ocr_engine(*de);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), kOcrUnavailableMessage);

  TesseractBackendOptions empty = for_user({"en"});
  // The directory has to exist while the engine is being created, so it is held here until the end
  // of the test.
  const tolvek::test::TempDir dir("no-tessdata");
  empty.engine.tessdata_dir = dir.string();
  auto none = make_tesseract_ocr_backend(empty);
  engine = create_ocr_engine(*none);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), kOcrUnavailableMessage);
}

TEST(TesseractRecognitionTest, AStuckRecognitionFailsTheCaptureInsteadOfHoldingIt) {
  auto image = test::render_text_image("Hello World 12345\ncapture test line two");
  ASSERT_TRUE(image.has_value()) << image.error();
  TesseractBackendOptions options = for_user({"en"});
  // One millisecond is too short for a real recognition, so the limit is sure to strike. The
  // message repeats the configured limit, which is why the exact text can be compared.
  options.engine.recognition_timeout = std::chrono::milliseconds(1);
  auto result = recognize(*image, options);
  EXPECT_EQ(result.error,
            "Could not recognize captured text with Tesseract: The OCR engine did not finish within 1 ms "
            "(0x800705B4)");
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
