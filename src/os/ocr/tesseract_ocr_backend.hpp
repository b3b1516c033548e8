#pragma once
// The system's OCR: Tesseract with the installed language data and the locale's languages.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/ocr/ocr_backend.hpp"
#include "os/ocr/tesseract_engine.hpp"

namespace tolvek::os::ocr {

struct TesseractBackendOptions {
  TesseractEngineOptions engine;
  // The user's languages; when unset they are read from the locale environment each time.
  std::optional<std::vector<std::string>> user_languages;
};

std::unique_ptr<OcrBackend> make_tesseract_ocr_backend(TesseractBackendOptions options = {});

}  // namespace tolvek::os::ocr
