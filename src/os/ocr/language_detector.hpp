#pragma once
// Language detection of a short text (CLD2).

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::os::ocr {

struct DetectedLanguage {
  std::string iso639_3;     // the detected language's ISO 639-3 code, for example "eng" or "zho"
  double confidence = 0.0;  // 0 to 1
};

// The most likely language of a UTF-8 text, or none when the detector finds no language. The
// confidence is the share of the text in that language when the detector calls its answer reliable,
// and 0 when it does not. Invalid UTF-8 is read with U+FFFD in place of the bad bytes.
std::optional<DetectedLanguage> detect_text_language(std::string_view utf8);

}  // namespace tolvek::os::ocr
