#pragma once
// An OCR backend that passes everything to another one (the real Tesseract in the tests) and keeps
// every image its engines were given, with what they read in it.

#include <mutex>
#include <vector>

#include "os/ocr/ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture::test {

using os::ocr::OcrBackend;
using os::ocr::OcrEngine;

struct RecordedRead {
  os::ocr::OcrImage image;
  std::vector<os::ocr::OcrEngineLine> lines;  // empty when the recognition failed
};

class RecordingOcrBackend final : public OcrBackend {
 public:
  explicit RecordingOcrBackend(OcrBackend& inner) : inner_(inner) {}

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override;
  Result<std::vector<std::string>> available_recognizer_languages() override {
    return inner_.available_recognizer_languages();
  }
  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override;
  std::vector<std::string> user_languages() override { return inner_.user_languages(); }

  std::vector<RecordedRead> reads() const;
  void record(RecordedRead read);

 private:
  Result<std::unique_ptr<OcrEngine>> wrap(Result<std::unique_ptr<OcrEngine>> engine);

  OcrBackend& inner_;
  mutable std::mutex mutex_;
  std::vector<RecordedRead> reads_;
};

// The texts of the lines, in order.
std::vector<std::string> line_texts(const std::vector<os::ocr::OcrEngineLine>& lines);

// The words of a reading in order, where they reach left and right, and whether they all share one
// row (some height that every word's box covers).
struct WordRow {
  std::vector<std::string> words;
  float left = 0, right = 0;
  bool one_row = false;
};
WordRow word_row(const std::vector<os::ocr::OcrEngineLine>& lines);

// The words of the warm-up's page.
inline const std::vector<std::string> kWarmUpWords = {"What", "is", "12", "plus", "30?",
                                                      "Answer", "in", "one", "word."};

}  // namespace tolvek::autopilot::screen_capture::test
