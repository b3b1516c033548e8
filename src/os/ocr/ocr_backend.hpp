#pragma once
// An OCR backend: engines for installed languages, the list of those languages and the user's
// preferred languages, as the capture's recognition uses them. The system's backend is Tesseract's
// (tesseract_ocr_backend.hpp); tests put scripted ones in its place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/ocr/ocr_image.hpp"

namespace tolvek::os::ocr {

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The largest width or height the engine reads.
  virtual std::uint32_t max_image_dimension() const = 0;
  // The tag of the language the engine recognises.
  virtual Result<std::string> recognizer_language_tag() const = 0;
  virtual Result<std::vector<OcrEngineLine>> recognize(const OcrImage& bitmap) = 0;
};

class OcrBackend {
 public:
  OcrBackend() : serial_(next_serial()) {}
  OcrBackend(const OcrBackend&) = delete;
  OcrBackend& operator=(const OcrBackend&) = delete;
  virtual ~OcrBackend() = default;

  // Tells backends apart for the whole run of the process, also one made where a destroyed one
  // lived: what was made by one backend is never taken for another's.
  std::uint64_t serial() const { return serial_; }

  // An engine for the first of the user's languages that has an installed OCR language.
  virtual Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() = 0;
  // The installed OCR languages' tags in the platform's order.
  virtual Result<std::vector<std::string>> available_recognizer_languages() = 0;
  // An engine for one of the installed languages, named by its tag as listed.
  virtual Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) = 0;
  // The user's languages in order of preference; empty when they cannot be read.
  virtual std::vector<std::string> user_languages() = 0;
  // Lets go of what the backend keeps of the last page its engines read, for another of its engines
  // reading the same page next; the next page is then read as if none came before. For when no
  // second reading of that page will follow (after a warm-up's page). Nothing by default.
  virtual void release_page_memory() {}

 private:
  static std::uint64_t next_serial();

  std::uint64_t serial_;
};

}  // namespace tolvek::os::ocr
