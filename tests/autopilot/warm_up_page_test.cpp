// The start-up warm-up's page on the system's Tesseract, where no display can say how large the
// monitor is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "autopilot/screen_capture/capture_thread.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"
#include "recording_ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

TEST(WarmUpPageTest, WithoutADisplayAFullHdPageIsReadWithARowOfTextAcrossIt) {
  ::unsetenv("DISPLAY");
  os::ocr::TesseractBackendOptions options;
  options.user_languages = std::vector<std::string>{"en-US"};
  options.engine.recognition_timeout = std::chrono::minutes(5);  // a busy machine is slow, not stuck
  auto tesseract = os::ocr::make_tesseract_ocr_backend(options);
  test::RecordingOcrBackend recording(*tesseract);
  CaptureEnvironment environment;
  environment.ocr = &recording;

  auto warmed = warm_screen_capture(environment);
  ASSERT_TRUE(warmed.has_value()) << warmed.error();
  const auto reads = recording.reads();
  ASSERT_EQ(reads.size(), 2u) << "the page is read on two capture threads in turn";
  EXPECT_EQ(test::word_row(reads[0].lines).words, test::word_row(reads[1].lines).words);
  EXPECT_EQ(reads[0].image.width, 1920u);
  EXPECT_EQ(reads[0].image.height, 1080u);
  // Both lines of the page are read, on one row, from near its left edge to near its right edge.
  const test::WordRow row = test::word_row(reads[0].lines);
  EXPECT_EQ(row.words, test::kWarmUpWords);
  EXPECT_TRUE(row.one_row);
  EXPECT_LT(row.left, 1920 * 0.1f);
  EXPECT_GT(row.right, 1920 * 0.9f);
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
