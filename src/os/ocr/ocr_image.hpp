#pragma once
// Images and results exchanged with the OCR engine.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvek::os::ocr {

// Pixels row by row, top row first, four bytes per pixel: red, green, blue, alpha.
struct OcrImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// One word as the engine reports it: its text and its bounding rectangle in image pixels.
struct OcrEngineWord {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// One line as the engine reports it: the engine's own line text (no trailing line feed) and its words.
struct OcrEngineLine {
  std::string text;
  std::vector<OcrEngineWord> words;
};

}  // namespace tolvek::os::ocr
