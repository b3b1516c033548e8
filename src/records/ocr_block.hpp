#pragma once
// One recognised line of a capture with its position on the OCR image.

#include <array>
#include <optional>
#include <string>

namespace tolvek::records {

struct OcrBlock {
  std::string text;
  // Absent for lines read by the OCR engine; 1.0 for a block made from a typed question.
  std::optional<double> confidence;
  // x, y, width, height as fractions of the OCR image. y is measured upward from the image's bottom
  // edge to the bottom of the line.
  std::array<double, 4> box{};
};

}  // namespace tolvek::records
