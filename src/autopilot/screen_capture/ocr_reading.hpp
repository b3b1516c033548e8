#pragma once
// One reading of a capture by the OCR engine: lines of words with their boxes in OCR image pixels.

#include <string>
#include <vector>

namespace tolvek::autopilot::screen_capture {

struct RecognizedWord {
  std::string text;  // as the engine gives it; may be empty
  double left = 0;
  double top = 0;
  double right = 0;   // left + width, summed in the engine's 32-bit precision
  double bottom = 0;  // top + height, likewise
};

struct RecognizedLine {
  std::string text;  // built from the words, or the engine's line text when there are none
  std::vector<RecognizedWord> words;
};

using OcrReading = std::vector<RecognizedLine>;

}  // namespace tolvek::autopilot::screen_capture
