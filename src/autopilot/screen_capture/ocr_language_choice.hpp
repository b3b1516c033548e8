#pragma once
// Which installed OCR languages read a capture again, and whether a text is confidently in a language.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autopilot/screen_capture/ocr_reading.hpp"
#include "os/ocr/ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {

using os::ocr::OcrBackend;

// The user's languages, trimmed, empty entries dropped; empty when they cannot be read.
std::vector<std::string> read_user_profile_languages(OcrBackend& platform);

// The text before the first "-" or "_" (the whole tag when there is neither).
std::string_view primary_subtag(std::string_view tag);
// Primary subtags equal, ignoring ASCII case only.
bool language_tag_matches_primary(std::string_view a, std::string_view b);
// Whole tags equal, ignoring ASCII case only.
bool language_tags_equal(std::string_view a, std::string_view b);

// The language for reading the other script: English (then another non-CJK user language) under a
// Chinese or Japanese engine, the user's Chinese or Japanese language under any other.
std::optional<std::size_t> choose_ocr_reread_language(const std::vector<std::string>& available,
                                                      std::string_view current,
                                                      const std::vector<std::string>& user_languages);

// The ISO 639-3 code of a tag's primary subtag ("zh" gives "zho"), or none.
std::optional<std::string> iso639_3_for_tag(std::string_view tag);

// True only when the detector is more than 0.9 sure that the text is in the tag's language.
bool text_is_confidently_language(std::string_view text, std::string_view tag);

// True when some line is long (20 letters or more), mostly letters (at least 0.85 of its
// non-whitespace characters) and not confidently in the engine's language.
bool needs_alternative_languages(const OcrReading& reading, std::string_view tag);

struct OcrLanguageCandidate {
  std::size_t index = 0;  // into the available languages
  std::size_t place = 0;  // position of the first matching user language; past the end when none
  bool english = false;   // primary subtag "en"
};

// The candidates' order: lower place first, then English before others.
bool compare_ocr_language_candidates(const OcrLanguageCandidate& a, const OcrLanguageCandidate& b);

// The alternative languages to read with, best first, cut to max(matches of the user's list, 2).
std::vector<std::size_t> rank_alternative_ocr_languages(const std::vector<std::string>& available,
                                                        std::string_view current,
                                                        const std::vector<std::string>& user_languages);

}  // namespace tolvek::autopilot::screen_capture
