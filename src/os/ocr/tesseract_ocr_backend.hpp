#pragma once
// The system's OCR: Tesseract with the installed language data and the locale's languages.
//
// Loading a language's data costs more than reading a screen with it, so the backend keeps one idle
// engine per language: an engine given back (its OcrEngine destroyed) is handed out again by the
// next request for that language. Engines in use at the same time are always distinct ones, and an
// engine that gave up on a recognition at its time-out is never kept.

#include <functional>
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
  // Called after each load of a language's data (not when an idle engine is handed out again), with
  // the language; on the thread that asked for the engine.
  std::function<void(const OcrLanguage&)> on_language_loaded;
};

std::unique_ptr<OcrBackend> make_tesseract_ocr_backend(TesseractBackendOptions options = {});

}  // namespace tolvek::os::ocr
