#pragma once
// The texts of a reading's lines, in order: what most OCR checks compare.

#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_reading.hpp"

namespace tolvek::autopilot::screen_capture::test {

inline std::vector<std::string> texts(const OcrReading& reading) {
  std::vector<std::string> out;
  for (const auto& l : reading) out.push_back(l.text);
  return out;
}

}  // namespace tolvek::autopilot::screen_capture::test
