#pragma once
// One Tesseract recogniser for one language.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/ocr/ocr_image.hpp"
#include "os/ocr/ocr_languages.hpp"

namespace tolvek::os::ocr {

// Tesseract has no size limit of its own worth the name (Leptonica refuses far larger images); this
// bound keeps a single recognition's memory reasonable while never scaling a real screen.
inline constexpr std::uint32_t kDefaultMaxImageDimension = 10000;
// A recognition that has not finished after this long is abandoned, so that a stuck engine cannot
// hold the capture lock for ever. A dense full-HD screen takes a few seconds on a slow machine.
inline constexpr std::chrono::milliseconds kDefaultRecognitionTimeout{30000};

// What the layout analysis found on the last image that an engine analysed, for the engines of
// other languages that read the same pixels next (a capture's second pass reads the capture again in
// another language). The analysis looks at the pixels, not at the language data, so those engines
// need not do it again. Shared by the engines that it is handed to, from any thread.
class PageLayoutMemo;
std::shared_ptr<PageLayoutMemo> make_page_layout_memo();
// Forgets the page the memo holds, its pixels included.
void forget_page_layout(PageLayoutMemo& memo);
// Whether the memo holds a page's pixels.
bool page_layout_memo_holds_page(PageLayoutMemo& memo);

struct TesseractEngineOptions {
  std::string tessdata_dir = tessdata_directory();
  std::uint32_t max_image_dimension = kDefaultMaxImageDimension;
  std::chrono::milliseconds recognition_timeout = kDefaultRecognitionTimeout;
  // None: every recognition analyses its image's layout itself.
  std::shared_ptr<PageLayoutMemo> layouts;
};

class TesseractEngine {
 public:
  struct State;

  explicit TesseractEngine(std::shared_ptr<State> state);
  ~TesseractEngine();
  TesseractEngine(TesseractEngine&&) noexcept;
  TesseractEngine& operator=(TesseractEngine&&) noexcept;

  const OcrLanguage& language() const;
  std::uint32_t max_image_dimension() const;

  // The lines of the image in the engine's reading order. Fails when the image is not width × height
  // RGBA pixels, when the engine fails, or when it does not finish within the recognition time-out;
  // after a time-out the engine has given up and refuses all further work.
  Result<std::vector<OcrEngineLine>> recognize(const OcrImage& image);

  // Whether a recognition ran out of time (the engine may still be busy with it on its own thread).
  bool gave_up() const;

 private:
  std::shared_ptr<State> state_;
};

// Loads the language's data. Fails when the data is missing or does not load.
Result<TesseractEngine> open_tesseract_engine(const OcrLanguage& language,
                                              const TesseractEngineOptions& options = {});

}  // namespace tolvek::os::ocr
