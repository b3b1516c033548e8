#pragma once
// Text images for OCR tests, rendered at run time with ImageMagick and read back with libpng.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/ocr/ocr_image.hpp"

namespace tolvek::test {

struct TextImageStyle {
  std::string font = "DejaVu-Sans";  // a fontconfig name known to ImageMagick
  int point_size = 40;
  int border = 30;  // white margin around the text, in pixels
};

// Black text on white; lines separated by "\n" in the text.
Result<os::ocr::OcrImage> render_text_image(const std::string& text, const TextImageStyle& style = {});

// A white canvas of the given size ("800x600") with ImageMagick drawing arguments applied in order
// ("-annotate", "-draw", ...).
Result<os::ocr::OcrImage> render_drawing(const std::string& canvas, const std::vector<std::string>& arguments);

// Writes the image as an RGBA PNG file.
Status write_png(const os::ocr::OcrImage& image, const std::string& path);
Result<os::ocr::OcrImage> read_png(const std::string& path);

}  // namespace tolvek::test
