#pragma once
// Reading a capture again with other installed OCR languages when the first reading calls for it.

#include <string_view>

#include "autopilot/screen_capture/ocr_reading.hpp"
#include "base/result.hpp"
#include "os/ocr/ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {

using os::ocr::OcrBackend;
using os::ocr::OcrEngine;
using os::ocr::OcrImage;

inline constexpr std::string_view kOtherScriptLogPrefix = "Tesseract could not re-read the other script: ";
inline constexpr std::string_view kListAlternativesLogPrefix = "Tesseract could not list alternative languages: ";
inline constexpr std::string_view kReReadLogPrefix = "Tesseract could not re-read the capture as ";

// True when the line holds CJK text, not just a stray letter: at least two CJK letters, of which two
// stand side by side or which make up at least half of the line's letters. A Chinese or Japanese
// engine reading another script finds single ideographs scattered through it, never runs of them.
bool line_holds_cjk_text(const RecognizedLine& line);

// Replaces, in place, each line of the reading with words that is not confidently in the current
// language by the alternative line that overlaps it best (intersection over union above 0.5), when
// that line is confidently in the alternative language.
void replace_lines_from_alternative(OcrReading& reading, std::string_view current_tag,
                                    const OcrReading& alternative, std::string_view alternative_tag);

// The first reading, improved by the other-script merge or by alternative languages. Under a
// Chinese or Japanese engine, a merge with the Latin reading ends it. Under any other engine, only
// the lines of the Chinese or Japanese reading that hold CJK text are merged in, and the lines that
// hold none go on to the alternative languages (where that reading serves again, not read twice).
// Only the first reading and the engine's language can fail it; later failures are logged and the
// reading so far stands.
Result<OcrReading> recognize_with_second_pass(OcrBackend& platform, OcrEngine& engine, const OcrImage& bitmap);

}  // namespace tolvek::autopilot::screen_capture
