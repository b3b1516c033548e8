/*
 * Puts a recording layer around another backend's engines: every engine handed out is wrapped, and
 * each recognition stores its image and lines in the backend before the result goes back to the
 * caller. The records sit behind a mutex, so engines may add to them from several threads. Two
 * helpers reduce engine lines to texts or to one summary of their words.
 */
#include "recording_ocr_backend.hpp"

#include <algorithm>

namespace tolvek::autopilot::screen_capture::test {
namespace {

// Owns the wrapped engine but just refers to the backend, which must therefore outlive it.
class RecordingEngine final : public OcrEngine {
 public:
  RecordingEngine(RecordingOcrBackend& platform, std::unique_ptr<OcrEngine> inner)
      : platform_(platform), inner_(std::move(inner)) {}
  std::uint32_t max_image_dimension() const override { return inner_->max_image_dimension(); }
  Result<std::string> recognizer_language_tag() const override { return inner_->recognizer_language_tag(); }
  Result<std::vector<os::ocr::OcrEngineLine>> recognize(const os::ocr::OcrImage& image) override {
    auto lines = inner_->recognize(image);
    // A failed recognition is recorded too, with no lines, and the caller still receives the
    // original error.
    platform_.record({image, lines ? *lines : std::vector<os::ocr::OcrEngineLine>{}});
    return lines;
  }

 private:
  RecordingOcrBackend& platform_;
  std::unique_ptr<OcrEngine> inner_;
};

}  // namespace

Result<std::unique_ptr<OcrEngine>> RecordingOcrBackend::wrap(Result<std::unique_ptr<OcrEngine>> engine) {
  // A failed creation passes through unchanged, as there is no engine to wrap.
  if (!engine) return engine;
  return std::make_unique<RecordingEngine>(*this, std::move(*engine));
}

Result<std::unique_ptr<OcrEngine>> RecordingOcrBackend::create_engine_from_user_languages() {
  return wrap(inner_.create_engine_from_user_languages());
}

Result<std::unique_ptr<OcrEngine>> RecordingOcrBackend::create_engine_for_language(const std::string& tag) {
  return wrap(inner_.create_engine_for_language(tag));
}

// Returns a copy made under the lock, so the caller can walk through it while engines go on
// recording.
std::vector<RecordedRead> RecordingOcrBackend::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

void RecordingOcrBackend::record(RecordedRead read) {
  std::lock_guard lock(mutex_);
  reads_.push_back(std::move(read));
}

std::vector<std::string> line_texts(const std::vector<os::ocr::OcrEngineLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text);
  return texts;
}

WordRow word_row(const std::vector<os::ocr::OcrEngineLine>& lines) {
  WordRow row;
  // Narrows to the rows shared by all words: 0 to 10 and 6 to 16 leave 6 to 10, one row, while 0
  // to 10 and 10 to 20 leave nothing. Without words, left and right keep their extreme starting
  // values and one_row is false.
  float top = -1e9f, bottom = 1e9f;
  row.left = 1e9f;
  row.right = -1e9f;
  for (const auto& line : lines) {
    for (const auto& w : line.words) {
      row.words.push_back(w.text);
      row.left = std::min(row.left, w.x);
      row.right = std::max(row.right, w.x + w.width);
      top = std::max(top, w.y);
      bottom = std::min(bottom, w.y + w.height);
    }
  }
  row.one_row = !row.words.empty() && top < bottom;
  return row;
}

}  // namespace tolvek::autopilot::screen_capture::test
