#pragma once
// An OCR backend whose engines give prepared readings, and which records what was asked of it.

#include <map>
#include <string>
#include <vector>

#include "os/ocr/ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture::test {

using os::ocr::OcrBackend;
using os::ocr::OcrEngine;
using os::ocr::OcrImage;

// An engine word at x, y, width, height.
os::ocr::OcrEngineWord engine_word(std::string text, float x, float y, float width, float height);
// A line of words laid left to right from x at y, each 10 px per character wide and 20 px high.
os::ocr::OcrEngineLine engine_line(const std::vector<std::string>& words, float x, float y);

struct ScriptedLanguage {
  std::string tag;
  Result<std::vector<os::ocr::OcrEngineLine>> reading = std::vector<os::ocr::OcrEngineLine>{};
  bool creatable = true;
};

class ScriptedOcrBackend final : public OcrBackend {
 public:
  std::vector<ScriptedLanguage> languages;     // in platform order
  std::vector<std::string> user;               // the user's languages
  std::string first_language;                  // the engine made from the user's languages
  bool listing_fails = false;
  std::uint32_t max_dimension = 10000;
  std::vector<std::string> reads;              // tags of the engines that recognised, in order
  std::uint32_t last_width = 0, last_height = 0;  // the size of the last image recognised
  int user_engines_made = 0;                    // calls of create_engine_from_user_languages

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override;
  Result<std::vector<std::string>> available_recognizer_languages() override;
  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override;
  std::vector<std::string> user_languages() override { return user; }
};

}  // namespace tolvek::autopilot::screen_capture::test
