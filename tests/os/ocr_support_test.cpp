/*
 * Checks three helpers that do not depend on each other: the text of a platform error, language
 * detection and a call with a time limit. The first two are plain calls on fixed input. The last
 * needs a job that is held back until its caller has given up, then released to show that it still
 * runs to its end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "os/ocr/language_detector.hpp"
#include "os/ocr/platform_error.hpp"
#include "os/ocr/time_limited_call.hpp"

namespace tolvek::os::ocr {
namespace {

using namespace std::chrono_literals;

TEST(PlatformErrorTest, WritesDescriptionAndCode) {
  EXPECT_EQ(platform_error_text("Access is denied.", 0x80070005), "Access is denied. (0x80070005)");
  // Codes are padded to eight upper-case digits, and without a description the brackets go too.
  EXPECT_EQ(platform_error_text("", 0x1a), "0x0000001A");
}

TEST(LanguageDetectorTest, DetectsLanguagesAsIso639_3WithConfidence) {
  struct Case {
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {"The quick brown fox jumps over the lazy dog near the river bank", "eng"},
      {"Съешь же ещё этих мягких французских булок да выпей чаю", "rus"},
      {"今天天气很好我们一起去公园散步吧", "zho"},
      {"日本語の文章を正しく認識できるかどうかを確かめます", "jpn"},
      {"Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich", "deu"},
  };
  for (const auto& c : cases) {
    auto detected = detect_text_language(c.text);
    ASSERT_TRUE(detected.has_value()) << c.text;
    EXPECT_EQ(detected->iso639_3, c.code) << c.text;
    EXPECT_GT(detected->confidence, 0.9) << c.text;
    EXPECT_LE(detected->confidence, 1.0) << c.text;
  }
  EXPECT_FALSE(detect_text_language("").has_value());
  EXPECT_FALSE(detect_text_language("12345 !!! ---").has_value());
  // Broken UTF-8 may be detected or not; what counts is that the call returns with a confidence in
  // range.
  auto bad = detect_text_language("\xFF\xFE broken \xC3");
  if (bad) {
    EXPECT_LE(bad->confidence, 1.0);
  }
}

TEST(TimeLimitedCallTest, ReturnsTheResultOfAJobThatFinishes) {
  auto result = call_with_time_limit<int>([] { return 42; }, 60s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST(TimeLimitedCallTest, AbandonsAJobThatOverrunsAndLetsItFinishOnItsOwn) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool finished = false;
  };
  // Shared ownership, copied into the job, keeps the gate alive for whichever side ends last.
  auto gate = std::make_shared<Gate>();
  auto result = call_with_time_limit<int>(
      [gate] {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
        gate->finished = true;
        gate->cv.notify_all();
        return 1;
      },
      50ms);
  EXPECT_FALSE(result.has_value());
  // The abandoned job still holds its own state and ends once released.
  std::unique_lock lock(gate->mutex);
  // The flag changes under the mutex, so the job cannot miss the wake-up.
  gate->open = true;
  gate->cv.notify_all();
  // Waiting releases the mutex, which the job needs to go on and set finished.
  EXPECT_TRUE(gate->cv.wait_for(lock, 60s, [&] { return gate->finished; }));
}

}  // namespace
}  // namespace tolvek::os::ocr
