#pragma once
// Turning the pixels of one capture into text blocks.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "autopilot/screen_capture/ocr_reading.hpp"
#include "base/result.hpp"
#include "os/ocr/ocr_backend.hpp"
#include "records/ocr_block.hpp"

namespace tolvek::autopilot::screen_capture {

using os::ocr::OcrBackend;
using os::ocr::OcrEngine;
using os::ocr::OcrImage;

// The start of the unavailability message: the onboarding and the page (frontend/src/bridge/errors.ts,
// OCR_UNAVAILABLE_PREFIX, checked against this one by a test) recognise the message by it.
inline constexpr std::string_view kOcrUnavailablePhrase = "OCR is unavailable";
inline constexpr std::string_view kOcrUnavailableMessage =
    "OCR is unavailable. Install the Tesseract OCR data (package tesseract-ocr-<language>) for one of the "
    "languages chosen in the desktop's language settings.";
static_assert(kOcrUnavailableMessage.starts_with(kOcrUnavailablePhrase));
inline constexpr std::string_view kRecognizeErrorPrefix = "Could not recognize captured text with Tesseract: ";

// A captured image as the capture hands it over: width × height pixels, RGBA, top row first.
struct CapturedImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// An engine for the first of the user's languages that has an installed OCR language, or the
// unavailability message.
Result<std::unique_ptr<OcrEngine>> create_ocr_engine(OcrBackend& platform);
Result<std::unique_ptr<OcrEngine>> create_ocr_engine();

// The size at which a width × height capture is read by an engine whose limit is max_dimension.
struct OcrImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
OcrImageSize ocr_image_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_dimension);

// The OCR image of a capture: scaled down with Lanczos-3 when it exceeds the engine's limit,
// otherwise a copy.
OcrImage make_ocr_image(const CapturedImageView& image, std::uint32_t max_dimension);

// One reading of the bitmap: blank lines dropped, line texts built from their words.
Result<OcrReading> recognize_ocr_lines(OcrEngine& engine, const OcrImage& bitmap);

// The blocks of a reading: one per line with words, its box the union of the words' boxes as fractions
// of the OCR image, y measured upward from the bottom edge.
std::vector<records::OcrBlock> blocks_from_reading(const OcrReading& reading, std::uint32_t width,
                                                   std::uint32_t height);

// The blocks of a capture in line order, after the second pass; all of them or an error.
Result<std::vector<records::OcrBlock>> recognize_capture_blocks(OcrBackend& platform, OcrEngine& engine,
                                                                const CapturedImageView& image);
Result<std::vector<records::OcrBlock>> recognize_capture_blocks(OcrEngine& engine, const CapturedImageView& image);

// The OCR backend of this system (Tesseract, the locale's languages).
OcrBackend& system_ocr_backend();

}  // namespace tolvek::autopilot::screen_capture
