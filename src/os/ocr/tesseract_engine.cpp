#include "os/ocr/tesseract_engine.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "os/ocr/platform_error.hpp"
#include "os/ocr/time_limited_call.hpp"
#include "base/utf8.hpp"

namespace tolvek::os::ocr {

struct TesseractEngine::State {
  OcrLanguage language;
  TesseractEngineOptions options;
  tesseract::TessBaseAPI api;
  // Set when a recognition was abandoned; the engine's thread may still be inside Tesseract.
  std::atomic<bool> abandoned{false};
  // Asks a running recognition to stop at its next check.
  std::atomic<bool> cancel{false};
};

namespace {

std::string take_text(char* text) {
  if (text == nullptr) return {};
  std::string out = base::utf8_lossy(text);
  delete[] text;
  return out;
}

bool cancel_requested(void* state, int /*words*/) {
  return static_cast<TesseractEngine::State*>(state)->cancel.load();
}

Result<std::vector<OcrEngineLine>> run_recognition(TesseractEngine::State& state) {
  // Tesseract starts thousands of small OpenMP teams per page. Their start-up costs more than they
  // save: one thread reads a full-HD capture faster than a team on an idle machine, and when the
  // cores are busy (a build, a video call) each team waits for its threads to be scheduled and a
  // page takes seconds instead of milliseconds. One thread for this recognition thread's teams.
  omp_set_num_threads(1);
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &cancel_requested;
  monitor.cancel_this = &state;
  monitor.set_deadline_msecs(static_cast<int>(state.options.recognition_timeout.count()));
  if (state.api.Recognize(&monitor) != 0) {
    if (state.cancel.load() || monitor.deadline_exceeded()) {
      return fail(platform_error_text("The OCR engine did not finish in time", kErrorTimeout));
    }
    return fail(platform_error_text("The OCR engine failed to recognize the image", kErrorFailed));
  }
  std::vector<OcrEngineLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(state.api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_TEXTLINE)) return lines;
  do {
    if (it->Empty(tesseract::RIL_WORD)) continue;
    OcrEngineLine line;
    line.text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    do {
      OcrEngineWord word;
      word.text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
      int left = 0, top = 0, right = 0, bottom = 0;
      if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
        word.x = static_cast<float>(left);
        word.y = static_cast<float>(top);
        word.width = static_cast<float>(right - left);
        word.height = static_cast<float>(bottom - top);
      }
      line.words.push_back(std::move(word));
      if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
    } while (it->Next(tesseract::RIL_WORD));
    lines.push_back(std::move(line));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return lines;
}

}  // namespace

TesseractEngine::TesseractEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
TesseractEngine::~TesseractEngine() = default;
TesseractEngine::TesseractEngine(TesseractEngine&&) noexcept = default;
TesseractEngine& TesseractEngine::operator=(TesseractEngine&&) noexcept = default;

const OcrLanguage& TesseractEngine::language() const { return state_->language; }

std::uint32_t TesseractEngine::max_image_dimension() const { return state_->options.max_image_dimension; }

Result<std::vector<OcrEngineLine>> TesseractEngine::recognize(const OcrImage& image) {
  if (state_->abandoned.load()) {
    return fail(platform_error_text("The OCR engine is still busy with an abandoned recognition", kErrorBusy));
  }
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected ||
      image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return fail(platform_error_text(
        fmt::format("The image is not {} by {} RGBA pixels", image.width, image.height), kErrorInvalidArgument));
  }
  // Tesseract copies the pixels here, so the abandoned thread never reads the caller's image.
  state_->api.SetImage(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                       static_cast<int>(image.width) * 4);
  state_->cancel = false;
  auto state = state_;
  auto result = call_with_time_limit<Result<std::vector<OcrEngineLine>>>(
      [state]() { return run_recognition(*state); }, state_->options.recognition_timeout);
  if (!result) {
    state_->cancel = true;
    state_->abandoned = true;
    return fail(platform_error_text(
        fmt::format("The OCR engine did not finish within {} ms", state_->options.recognition_timeout.count()),
        kErrorTimeout));
  }
  state_->api.Clear();
  return std::move(*result);
}

Result<TesseractEngine> open_tesseract_engine(const OcrLanguage& language, const TesseractEngineOptions& options) {
  auto state = std::make_shared<TesseractEngine::State>();
  state->language = language;
  state->options = options;
  // Tesseract's own messages about missing data go to stderr; the caller gets the error below.
  if (state->api.Init(options.tessdata_dir.c_str(), language.tesseract_code.c_str(), tesseract::OEM_DEFAULT) != 0) {
    return fail(platform_error_text(
        fmt::format("The OCR language data {} could not be loaded from {}", language.tesseract_code,
                    options.tessdata_dir),
        kErrorNotFound));
  }
  // A capture carries no resolution, so Tesseract estimates it from the text, as its command does for
  // such a PNG, and says so on every page; its notes would flood our standard error.
  state->api.SetVariable("debug_file", "/dev/null");
  // A screen is columns, panels, tables and dialogs, not one uniform block of text: the library's
  // default (a single block) joins the lines of side-by-side columns and loses ruled tables. Automatic
  // page segmentation finds the blocks, and the result iterator gives them in reading order.
  state->api.SetPageSegMode(tesseract::PSM_AUTO);
  return TesseractEngine(std::move(state));
}

}  // namespace tolvek::os::ocr
