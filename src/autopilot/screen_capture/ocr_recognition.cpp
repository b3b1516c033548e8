/*
 * Carries a capture from pixels to text blocks: the image is fitted to the engine's size limit,
 * read, and its lines turned into boxes given as fractions of the image. The reading step converts
 * engine lines into the shared reading type, and the capture entry point obtains its reading
 * through the second pass before building blocks. The system backend is created on first use and
 * shared by the overloads that take no backend.
 */
#include "autopilot/screen_capture/ocr_recognition.hpp"

#include <algorithm>
#include <cmath>

#include "autopilot/screen_capture/lanczos_resample.hpp"
#include "autopilot/screen_capture/ocr_second_pass.hpp"
#include "autopilot/screen_capture/ocr_text.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

// A text that decodes to no characters is blank too.
bool is_blank(std::string_view text) {
  for (char32_t c : decode_utf8(text)) {
    if (!is_whitespace(c)) return false;
  }
  return true;
}

// Minimum and maximum that ignore a value that is not a number when the other is one.
double min_number(double a, double b) { return std::fmin(a, b); }
double max_number(double a, double b) { return std::fmax(a, b); }

}  // namespace

OcrBackend& system_ocr_backend() {
  // Never destroyed: its idle engines would be freed while the process exits, after Tesseract's own
  // process-wide data (the dictionaries its engines share) may already be gone.
  static OcrBackend* platform = os::ocr::make_tesseract_ocr_backend().release();
  return *platform;
}

Result<std::unique_ptr<OcrEngine>> create_ocr_engine(OcrBackend& platform) {
  auto engine = platform.create_engine_from_user_languages();
  // A failed call and a successful one holding a null engine end in the same message, so callers
  // that get a value can use the engine without a null check.
  if (!engine || !*engine) return fail(std::string(kOcrUnavailableMessage));
  return engine;
}

Result<std::unique_ptr<OcrEngine>> create_ocr_engine() { return create_ocr_engine(system_ocr_backend()); }

OcrImageSize ocr_image_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension) {
  if (!(max_dimension < width || max_dimension < height)) return {width, height};
  const double d = max_dimension;
  // The smaller ratio brings both sides within the limit and keeps the proportions: 4000 × 1000
  // with limit 2000 gives ratios 0.5 and 2, hence 2000 × 500.
  const double r = std::min(d / width, d / height);
  auto scaled = [&](std::uint32_t size) {
    const double v = std::round(size * r);  // halves away from zero
    // A very thin image could round to nothing: 10000 × 3 with limit 1000 has a short side of 0.3,
    // which is raised to 1 because the resampler returns no pixels for a size of 0.
    return static_cast<std::uint32_t>(std::max(1.0, v));
  };
  return {scaled(width), scaled(height)};
}

OcrImage make_ocr_image(const CapturedImageView& image, std::uint32_t max_dimension) {
  const OcrImageSize size = ocr_image_size(image.width, image.height, max_dimension);
  OcrImage out;
  out.width = size.width;
  out.height = size.height;
  if (size.width == image.width && size.height == image.height) {
    out.rgba.assign(image.rgba.begin(), image.rgba.end());
  } else {
    out.rgba = resize_rgba_lanczos3(image.rgba, image.width, image.height, size.width, size.height);
  }
  return out;
}

Result<OcrReading> recognize_ocr_lines(OcrEngine& engine, const OcrImage& bitmap) {
  auto lines = TRY(engine.recognize(bitmap));
  OcrReading reading;
  for (auto& engine_line : lines) {
    // The engine's own line text decides this, before any word is looked at, so a blank line is
    // dropped together with its words.
    if (is_blank(engine_line.text)) continue;
    RecognizedLine line;
    for (auto& w : engine_line.words) {
      RecognizedWord word;
      word.left = w.x;
      word.top = w.y;
      // Formed in the engine's 32-bit precision, then widened.
      word.right = static_cast<double>(w.x + w.width);
      word.bottom = static_cast<double>(w.y + w.height);
      word.text = std::move(w.text);
      line.words.push_back(std::move(word));
    }
    // The words' texts were moved into the new line above, so the join must read them from there
    // and not from the engine's line.
    line.text = line.words.empty() ? std::move(engine_line.text) : join_ocr_words(line.words);
    reading.push_back(std::move(line));
  }
  return reading;
}

std::vector<records::OcrBlock> blocks_from_reading(const OcrReading& reading, std::uint32_t width,
                                                   std::uint32_t height) {
  const double w = width;
  const double h = height;
  std::vector<records::OcrBlock> blocks;
  for (const auto& line : reading) {
    // Without words there is no geometry to build a box from, so such a line stays in the reading
    // but yields no block.
    if (line.words.empty()) continue;
    // Starting from the first word avoids an invented initial box. Should one of its edges be NaN,
    // the first later word with a number replaces it.
    double min_left = line.words.front().left;
    double min_top = line.words.front().top;
    double max_right = line.words.front().right;
    double max_bottom = line.words.front().bottom;
    for (const auto& word : line.words) {
      min_left = min_number(min_left, word.left);
      min_top = min_number(min_top, word.top);
      max_right = max_number(max_right, word.right);
      max_bottom = max_number(max_bottom, word.bottom);
    }
    records::OcrBlock block;
    block.text = line.text;
    // The vertical origin is the box's lower edge. In a 200 × 100 image, left 20, top 10, right
    // 60, bottom 30 gives x 0.1, y 0.7, width 0.2 and height 0.2.
    block.box = {min_left / w, 1.0 - max_bottom / h, (max_right - min_left) / w, (max_bottom - min_top) / h};
    blocks.push_back(std::move(block));
  }
  return blocks;
}

Result<std::vector<records::OcrBlock>> recognize_capture_blocks(OcrBackend& platform, OcrEngine& engine,
                                                                const CapturedImageView& image) {
  // Tesseract reads RGBA as it is, so the pixels go to the engine without a channel swap.
  const OcrImage bitmap = make_ocr_image(image, engine.max_image_dimension());
  auto reading = recognize_with_second_pass(platform, engine, bitmap);
  if (!reading) return fail(std::string(kRecognizeErrorPrefix) + reading.error());
  // The word boxes are in pixels of the scaled bitmap, so its size must be the divisor and not the
  // capture's. The resulting fractions fit the capture at its own size as well.
  return blocks_from_reading(*reading, bitmap.width, bitmap.height);
}

Result<std::vector<records::OcrBlock>> recognize_capture_blocks(OcrEngine& engine, const CapturedImageView& image) {
  return recognize_capture_blocks(system_ocr_backend(), engine, image);
}

}  // namespace tolvek::autopilot::screen_capture
