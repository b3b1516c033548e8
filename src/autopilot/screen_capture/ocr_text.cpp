/*
 * Classifies code points and decodes the UTF-8 text that OCR words and lines carry. The counting
 * and joining functions go through decode_utf8 first, so they work on code points and not on
 * bytes, and then apply the class tests, which combine fixed CJK ranges with ICU's Unicode
 * properties.
 */
#include "autopilot/screen_capture/ocr_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tolvek::autopilot::screen_capture {

bool is_cjk_char(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF65) || (c >= 0x20000 && c <= 0x3134F);
}

bool is_cjk_punctuation_range(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65);
}

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_letter(c) || is_numeric(c); }

bool is_whitespace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The letter test drops what the ranges hold besides letters, such as the ideographic full stop
// U+3002 and fullwidth digits.
bool is_cjk_letter(char32_t c) { return is_cjk_char(c) && is_letter(c); }

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves `i` forward by at least one byte even on ill-formed input, where it makes `c`
    // negative, so the loop ends.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::size_t count_cjk_letters(std::string_view text) {
  std::size_t count = 0;
  for (char32_t c : decode_utf8(text)) count += is_cjk_letter(c) ? 1 : 0;
  return count;
}

bool has_cjk_letter(const RecognizedWord& word) { return count_cjk_letters(word.text) > 0; }

// For "ab 1!" this gives 2 letters and 4 non-whitespace characters.
LetterCounts count_letters(std::string_view text) {
  LetterCounts counts;
  for (char32_t c : decode_utf8(text)) {
    if (is_whitespace(c)) continue;
    ++counts.non_whitespace;
    if (is_letter(c)) ++counts.letters;
  }
  return counts;
}

std::string join_ocr_words(std::span<const RecognizedWord> words) {
  std::string text;
  char32_t last = 0;
  bool any = false;
  for (const auto& word : words) {
    if (word.text.empty()) continue;
    const std::u32string chars = decode_utf8(word.text);
    if (any) {
      const char32_t p = last;
      const char32_t n = chars.front();
      // An ideograph followed by a Latin letter keeps the space, as only one side is CJK; a
      // fullwidth comma before that letter drops it. Fullwidth letters lie in the punctuation
      // range too, so the alphanumeric test keeps their space next to Latin text.
      const bool no_space = (is_cjk_char(p) && is_cjk_char(n)) ||
                            (is_cjk_punctuation_range(p) && !is_alphanumeric(p)) ||
                            (is_cjk_punctuation_range(n) && !is_alphanumeric(n));
      if (!no_space) text += ' ';
    }
    text += word.text;
    last = chars.back();
    any = true;
  }
  return text;
}

}  // namespace tolvek::autopilot::screen_capture
