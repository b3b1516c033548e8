/*
 * Measures, trims, cuts, classifies and lower-cases UTF-8 text. Positions are byte offsets, and
 * the functions that need whole characters step through the text with next_scalar_lossy, so a
 * malformed sequence counts as one character. Character properties and non-ASCII lower-casing come
 * from ICU. The trimming and truncating functions return views into the caller's buffer, which
 * must outlive them.
 */
#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

#include "base/utf8.hpp"

namespace tolvek::base {
namespace {

bool is_continuation_char(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

UChar32 icu(char32_t c) { return static_cast<UChar32>(c); }

// Start of the character that ends just before `end`: steps back over continuation bytes, but no
// further than a lead byte could reach (so a stray continuation byte counts alone).
std::size_t previous_start(std::string_view text, std::size_t end) {
  // `end` must be at least 1, or this subtraction wraps around.
  std::size_t start = end - 1;
  std::size_t steps = 0;
  while (start > 0 && is_continuation_char(text[start]) && steps < 3) {
    --start;
    ++steps;
  }
  // Check that the sequence found really spans up to `end`; otherwise the last byte stands alone.
  std::size_t pos = start;
  (void)next_scalar_lossy(text, pos);
  // In "a" followed by a stray 0x80, with `end` 2, the walk back reaches "a", but decoding there
  // stops at 1, so the result is 1 and the stray byte is a character of its own.
  return pos == end ? start : end - 1;
}

}  // namespace

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An ASCII byte is a whole character, so the decoder is needed only for the rest.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      (void)next_scalar_lossy(text, pos);
    }
    ++count;
  }
  return count;
}

// A character at or above U+10000 needs a surrogate pair and counts as two; "a" followed by
// U+1F600 gives 3. A malformed sequence counts as one, the size of U+FFFD.
std::size_t count_utf16_units(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) count += next_scalar_lossy(text, pos) >= 0x10000 ? 2 : 1;
  return count;
}

std::optional<std::size_t> utf16_offset_to_byte(std::string_view text, std::uint64_t units) {
  std::uint64_t count = 0;
  std::size_t pos = 0;
  while (count < units && pos < text.size()) count += next_scalar_lossy(text, pos) >= 0x10000 ? 2 : 1;
  // The count can step over the target: for "a" followed by U+1F600 it runs 0, 1, 3, so `units` 2
  // gives none while 3 gives byte 5.
  if (count != units) return std::nullopt;
  return pos;
}

std::size_t byte_offset_to_utf16(std::string_view text, std::size_t byte) {
  // Cutting on a boundary first keeps half a character from being counted as a U+FFFD: byte 1 of a
  // two-byte character gives 0 units, not 1.
  return count_utf16_units(text.substr(0, floor_char_boundary(text, byte)));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(icu(c), UCHAR_WHITE_SPACE) != 0; }

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // U+FFFD is not white space, so trimming stops at malformed bytes and keeps them.
    if (!is_white_space(next_scalar_lossy(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Walking backwards needs the start of the last character, since white space such as U+3000
    // takes three bytes.
    const std::size_t start = previous_start(text, end);
    std::size_t pos = start;
    if (!is_white_space(next_scalar_lossy(text, pos))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

// Trimming one end is enough, because a text of nothing but white space is used up from the front.
// An empty text is blank too.
bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

bool is_ascii_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

GeneralCategory general_category(char32_t c) {
  switch (u_charType(icu(c))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    // Unassigned code points arrive here.
    default: return GeneralCategory::Cn;
  }
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(icu(c), UCHAR_ALPHABETIC) != 0; }

// Goes by category alone, so the Han digit one (U+4E00), a letter of category Lo, is not numeric,
// while superscript two (No) is.
bool is_numeric(char32_t c) {
  const auto category = general_category(c);
  return category == GeneralCategory::Nd || category == GeneralCategory::Nl || category == GeneralCategory::No;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_control(char32_t c) { return general_category(c) == GeneralCategory::Cc; }

std::string to_lower(std::string_view text) {
  // ASCII needs no tables.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // ICU wants valid UTF-8 and an int32 length.
  const std::string input = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root rules, so "I" becomes "i" whatever the user's
  // language. The deleter closes the map on every return path.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status) || input.size() > INT32_MAX / 4) return input;  // cannot happen with ICU's root data
  // Lower-casing can lengthen a text (U+0130 grows from two bytes to three), hence the spare room;
  // greater growth is handled by the second attempt.
  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when the status already holds an error, so the overflow of the
    // first attempt must be cleared before the second.
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                                                static_cast<int32_t>(input.size()), &status);
    // On overflow ICU still reports the full length needed, so the next attempt has a buffer of
    // the right size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // An exactly filled buffer gives only a warning about the missing terminator, which U_FAILURE
    // does not count as an error; the string keeps its own length.
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return input;
}

// Looks only at the form of the bytes, without validating: in a three-byte character at offset 0,
// index 2 moves back to 0. Stray continuation bytes are passed over as well, although
// next_scalar_lossy would treat them as separate characters.
std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  while (index > 0 && is_continuation_char(text[index])) --index;
  return index;
}

// The counterpart moves forward: index 1 in a three-byte character at offset 0 gives 3. A run of
// continuation bytes at the end leads to the length of the text.
std::size_t ceil_char_boundary(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  while (index < text.size() && is_continuation_char(text[index])) ++index;
  return index;
}

// With a limit of 3, "a" followed by a three-byte character is cut to "a", since offset 3 lies
// inside that character.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_scalars && pos < text.size(); ++n) (void)next_scalar_lossy(text, pos);
  return text.substr(0, pos);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes the number of bytes, so texts of different lengths cannot
  // match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace tolvek::base
