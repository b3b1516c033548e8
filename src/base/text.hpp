#pragma once
// Unicode text helpers on ICU's character properties. Texts are UTF-8; bytes that are not UTF-8 are
// read as U+FFFD, never past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvek::base {

// Number of Unicode scalar values (what the user sees as characters, not bytes).
std::size_t count_scalars(std::string_view text);

// Number of UTF-16 code units (what a browser's string length counts).
std::size_t count_utf16_units(std::string_view text);

// The byte offset at which `units` UTF-16 code units of the text end. None when that count falls
// between the two units of one character (at or above U+10000) or lies beyond the end; the total count
// maps to the end of the text.
std::optional<std::size_t> utf16_offset_to_byte(std::string_view text, std::uint64_t units);

// The UTF-16 code units before byte offset `byte` (clamped to the length, moved back to a boundary).
std::size_t byte_offset_to_utf16(std::string_view text, std::size_t byte);

// The Unicode White_Space property: tab, line feed, vertical tab, form feed, carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Removes leading and/or trailing White_Space characters; inner ones stay.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Nothing is left after trimming.
bool is_blank(std::string_view text);
// Nothing but ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab):
// a text of other Unicode spaces, such as U+00A0, is not ASCII-blank.
bool is_ascii_blank(std::string_view text);

// ASCII letters A to Z in lower case; every other byte (UTF-8 included) unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// Equal when the ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);
// Starts with the prefix, the ASCII letters compared without regard to case.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

// The Unicode general categories, by their two-letter names.
enum class GeneralCategory {
  Lu, Ll, Lt, Lm, Lo,
  Mn, Mc, Me,
  Nd, Nl, No,
  Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So,
  Zs, Zl, Zp,
  Cc, Cf, Cs, Co, Cn,
};

GeneralCategory general_category(char32_t c);

// The Alphabetic property.
bool is_alphabetic(char32_t c);
// A numeric general category: Nd, Nl or No.
bool is_numeric(char32_t c);
// Alphabetic or numeric.
bool is_alphanumeric(char32_t c);
// General category Cc.
bool is_control(char32_t c);

// Full Unicode lower-casing, independent of the locale: one character may become several (U+0130
// becomes "i" + U+0307), and a capital sigma at the end of a word becomes the final sigma.
std::string to_lower(std::string_view text);

// The largest character boundary at or before `index` (clamped to the length), and the smallest at
// or after it.
std::size_t floor_char_boundary(std::string_view text, std::size_t index);
std::size_t ceil_char_boundary(std::string_view text, std::size_t index);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);
// The prefix made of the first `max_scalars` scalar values (the whole text when shorter).
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);

}  // namespace tolvek::base
