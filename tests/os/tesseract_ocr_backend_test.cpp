// The backend's idle engines: one per language handed out again, never shared by two users at once,
// and never one that gave up at its time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "os/ocr/platform_error.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"
#include "support/temp_dir.hpp"
#include "text_fixture.hpp"

namespace tolvek::os::ocr {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const Result<std::vector<OcrEngineLine>>& lines) {
  if (!lines) return {lines.error()};
  std::vector<std::string> out;
  for (const auto& line : lines.value()) out.push_back(line.text);
  return out;
}

// A backend for English that counts its loads of language data.
struct CountingBackend {
  explicit CountingBackend(std::chrono::milliseconds timeout = 5min) {  // a busy machine is slow, not stuck
    TesseractBackendOptions options;
    options.user_languages = std::vector<std::string>{"en-US"};
    options.engine.recognition_timeout = timeout;
    options.on_language_loaded = [this](const OcrLanguage& language) {
      EXPECT_EQ(language.tesseract_code, "eng");
      ++loads;
    };
    backend = make_tesseract_ocr_backend(options);
  }
  std::unique_ptr<OcrEngine> english() {
    auto engine = backend->create_engine_for_language("en");
    EXPECT_TRUE(engine.has_value()) << engine.error();
    return engine ? std::move(*engine) : nullptr;
  }
  std::atomic<int> loads{0};
  std::unique_ptr<OcrBackend> backend;
};

class TesseractOcrBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = test::render_text_image("Hello World 12345\ncapture test line two");
    ASSERT_TRUE(a.has_value()) << a.error();
    auto b = test::render_text_image("capture test line two", {.point_size = 30, .border = 120});
    ASSERT_TRUE(b.has_value()) << b.error();
    two_lines = std::move(*a);
    one_line = std::move(*b);
  }
  const std::vector<std::string> kTwoLines{"Hello World 12345", "capture test line two"};
  const std::vector<std::string> kOneLine{"capture test line two"};
  OcrImage two_lines, one_line;
};

TEST_F(TesseractOcrBackendTest, AnEngineGivenBackIsHandedOutAgainAndReadsOnlyItsNewImage) {
  CountingBackend counting;
  // The engine made for the user's languages and those asked for by tag come from the same place.
  {
    auto first = counting.backend->create_engine_from_user_languages();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(texts((*first)->recognize(two_lines)), kTwoLines);
  }
  // Each time given back and handed out again, the one engine reads what it is given now.
  const struct {
    const OcrImage* image;
    const std::vector<std::string>* expected;
  } sequence[] = {{&one_line, &kOneLine}, {&two_lines, &kTwoLines}, {&one_line, &kOneLine}};
  for (const auto& step : sequence) {
    auto engine = counting.english();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(texts(engine->recognize(*step.image)), *step.expected);
  }
  EXPECT_EQ(counting.loads, 1);
}

TEST_F(TesseractOcrBackendTest, EnginesInUseAtOnceAreDistinctAndOneIdleEngineIsKept) {
  CountingBackend counting;
  {
    auto a = counting.english();
    auto b = counting.english();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(counting.loads, 2);
    // Both read at the same time, each its own image.
    auto read_a = std::async(std::launch::async, [&] { return texts(a->recognize(two_lines)); });
    auto read_b = std::async(std::launch::async, [&] { return texts(b->recognize(one_line)); });
    EXPECT_EQ(read_a.get(), kTwoLines);
    EXPECT_EQ(read_b.get(), kOneLine);
  }
  // Of the two given back one was kept: two at once again takes one more load.
  auto c = counting.english();
  auto d = counting.english();
  ASSERT_TRUE(c && d);
  EXPECT_EQ(counting.loads, 3);
  // An engine outlives its backend and still works; given back then, it is simply destroyed.
  counting.backend.reset();
  EXPECT_EQ(texts(c->recognize(one_line)), kOneLine);
  c.reset();
  d.reset();
}

TEST_F(TesseractOcrBackendTest, AnEngineThatGaveUpAtItsTimeOutIsNeverHandedOutAgain) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += (i ? "\n" : "") + ("Line of text number " + std::to_string(i) + " for a slow page");
  auto slow = test::render_text_image(text, {.point_size = 20});
  ASSERT_TRUE(slow.has_value()) << slow.error();
  CountingBackend counting(1ms);
  const auto code_of = [](const Result<std::vector<OcrEngineLine>>& r) {
    return r ? std::string("no error") : r.error().substr(r.error().rfind('('));
  };
  {
    auto engine = counting.english();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(code_of(engine->recognize(*slow)), "(0x800705B4)");  // timed out
    EXPECT_EQ(code_of(engine->recognize(one_line)), "(0x800700AA)");  // and refuses all work since
  }
  auto next = counting.english();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(counting.loads, 2);
  // A new engine: it tries (and runs out of time itself) instead of refusing.
  EXPECT_EQ(code_of(next->recognize(*slow)), "(0x800705B4)");
}

// The languages a capture asks for again and again are read from the folder once, and again as soon
// as a language is installed or removed there.
TEST(TesseractOcrBackendLanguages, TheFolderIsReadAgainOnlyWhenItsEntriesChange) {
  const tolvek::test::TempDir temp("tessdata");
  const std::filesystem::path dir = temp.path();
  auto settle = [&] {  // as a folder that nothing has changed for a while
    std::filesystem::last_write_time(dir, std::filesystem::file_time_type::clock::now() - 1h);
  };
  std::ofstream(dir / "eng.traineddata").close();
  settle();
  TesseractBackendOptions options;
  options.engine.tessdata_dir = dir.string();
  auto backend = make_tesseract_ocr_backend(options);
  auto listed = [&] {
    auto tags = backend->available_recognizer_languages();
    return tags ? *tags : std::vector<std::string>{tags.error()};
  };
  const auto before = ocr_language_folder_reads();
  auto reads = [&] { return ocr_language_folder_reads() - before; };
  EXPECT_EQ(listed(), std::vector<std::string>{"en"});
  EXPECT_EQ(listed(), std::vector<std::string>{"en"});
  EXPECT_FALSE(backend->create_engine_for_language("fr"));
  EXPECT_EQ(reads(), 1u);

  std::ofstream(dir / "fra.traineddata").close();
  EXPECT_EQ(listed(), (std::vector<std::string>{"en", "fr"}));
  // Changed a moment ago, so it may change again unseen within the same tick: read each time.
  EXPECT_EQ(listed(), (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(reads(), 3u);
  settle();
  EXPECT_EQ(listed(), (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(reads(), 4u);

  std::filesystem::remove(dir / "fra.traineddata");
  settle();
  EXPECT_EQ(listed(), std::vector<std::string>{"en"});
  // A folder that is gone fails every time rather than answering what it held.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_NE(listed().front(), "en");
}

}  // namespace
}  // namespace tolvek::os::ocr
