#pragma once
// Simple-font encodings: the standard base encodings and glyph names to Unicode.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvek::pdf_text {

enum class BaseEncoding { Standard, WinAnsi, MacRoman };

// The character of a code in a base encoding, or 0 when the code has none.
char16_t base_encoding_char(BaseEncoding encoding, unsigned char code);

// The text of a glyph name (UTF-8): known names, "uniXXXX..." and "uXXXX[XX]" forms, names with a
// ".suffix", and "_"-joined ligatures. Empty when the name means nothing known.
std::string glyph_name_text(std::string_view name);

// glyph_name_text, and a diagnostic (once per name, for the first few names of a process) when a
// font's encoding names a glyph that means nothing known, so that such text is not lost unnoticed.
std::string encoded_glyph_text(std::string_view name);

namespace detail {
struct GlyphName {
  std::string_view name;
  std::string_view text;  // UTF-8; some names stand for a letter with its combining mark
};
extern const std::array<char16_t, 256> kStandardEncoding;
extern const std::array<char16_t, 256> kWinAnsiEncoding;
extern const std::array<char16_t, 256> kMacRomanEncoding;
// The Adobe Glyph List and a few additions, sorted by name.
extern const GlyphName kGlyphNames[];
extern const std::size_t kGlyphNameCount;
}  // namespace detail

}  // namespace tolvek::pdf_text
