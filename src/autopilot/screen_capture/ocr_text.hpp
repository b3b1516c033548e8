#pragma once
// Character classes of recognised text and the joining of words into a line.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "autopilot/screen_capture/ocr_reading.hpp"

namespace tolvek::autopilot::screen_capture {

// The CJK ideographs, kana, CJK punctuation and fullwidth forms (Hangul excluded).
bool is_cjk_char(char32_t c);
// CJK punctuation and symbols (U+3000 to U+303F) and fullwidth/halfwidth forms (U+FF00 to U+FF65).
bool is_cjk_punctuation_range(char32_t c);

// Unicode properties: Alphabetic; general category Nd, Nl or No; either; White_Space.
bool is_letter(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_whitespace(char32_t c);

// A character in the CJK set that is also a letter (ideographs, kana, fullwidth Latin letters).
bool is_cjk_letter(char32_t c);
std::size_t count_cjk_letters(std::string_view text);
// True when the word's text has at least one CJK letter.
bool has_cjk_letter(const RecognizedWord& word);

// The code points of a UTF-8 text; ill-formed sequences read as U+FFFD.
std::u32string decode_utf8(std::string_view text);

struct LetterCounts {
  std::size_t letters = 0;
  std::size_t non_whitespace = 0;
};
LetterCounts count_letters(std::string_view text);

// The text of a line from its words: empty words are skipped; one space separates two words unless
// both neighbouring characters are CJK or one of them is CJK punctuation that is not alphanumeric.
std::string join_ocr_words(std::span<const RecognizedWord> words);

}  // namespace tolvek::autopilot::screen_capture
