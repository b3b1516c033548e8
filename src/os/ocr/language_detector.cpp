/*
 * Runs CLD2 over a cleaned copy of the text and turns its answer into an ISO 639-3 code through
 * the iso639 lookups, giving none wherever a step has no answer.
 */
#include "os/ocr/language_detector.hpp"

#include <cld2/public/compact_lang_det.h>

#include "os/ocr/iso639.hpp"
#include "base/utf8.hpp"

namespace tolvek::os::ocr {

std::optional<DetectedLanguage> detect_text_language(std::string_view utf8) {
  // CLD2 requires interchange-valid UTF-8.
  const std::string text = base::utf8_lossy(utf8);
  if (text.empty()) return std::nullopt;
  CLD2::Language languages[3];
  int percents[3] = {0, 0, 0};
  int text_bytes = 0;
  bool reliable = false;
  CLD2::Language top = CLD2::ExtDetectLanguageSummary(text.data(), static_cast<int>(text.size()), true,
                                                      languages, percents, &text_bytes, &reliable);
  if (top == CLD2::UNKNOWN_LANGUAGE || top == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
  // CLD2 codes are ISO 639-1 where one exists, sometimes with a script ("zh-Hant"), and ISO 639-3
  // otherwise.
  std::string_view code = CLD2::LanguageCode(top);
  // Cuts off a script: "zh-Hant" becomes "zh", mapped below to "zho". Without a separator the
  // whole code stays.
  code = code.substr(0, code.find_first_of("-_"));
  std::string iso639_3;
  if (code.size() == 2) {
    auto mapped = iso639_3_from_iso639_1(code);
    if (!mapped) return std::nullopt;
    iso639_3 = std::string(*mapped);
  } else if (is_iso639_3_code(code)) {
    iso639_3 = std::string(code);
  } else {
    return std::nullopt;
  }
  // The percentage belongs to the first listed language, so it counts only when that is also the
  // top one: 87 gives 0.87.
  const double confidence = reliable && languages[0] == top ? percents[0] / 100.0 : 0.0;
  return DetectedLanguage{std::move(iso639_3), confidence};
}

}  // namespace tolvek::os::ocr
