#pragma once
// The system's OCR: Tesseract with the installed language data and the locale's languages.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_platform.hpp"
#include "os/ocr/tesseract_engine.hpp"

namespace tolvek::autopilot::screen_capture {

struct TesseractPlatformOptions {
  os::ocr::TesseractEngineOptions engine;
  // The user's languages; when unset they are read from the locale environment each time.
  std::optional<std::vector<std::string>> user_languages;
};

std::unique_ptr<OcrPlatform> make_tesseract_ocr_platform(TesseractPlatformOptions options = {});

}  // namespace tolvek::autopilot::screen_capture
