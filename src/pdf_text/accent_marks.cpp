#include "pdf_text/accent_marks.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>
#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace tolvek::pdf_text {
namespace {

// The combining mark of a spacing accent.
std::optional<char32_t> combining_mark(const std::string& text) {
  std::size_t pos = 0;
  if (text.empty()) return std::nullopt;
  const char32_t c = base::next_scalar_lossy(text, pos);
  if (pos != text.size()) return std::nullopt;
  switch (c) {
    case U'`': return U'\u0300';
    case U'\u00B4': return U'\u0301';
    case U'^':
    case U'\u02C6': return U'\u0302';
    case U'~':
    case U'\u02DC': return U'\u0303';
    case U'\u00AF':
    case U'\u02C9': return U'\u0304';
    case U'\u02D8': return U'\u0306';
    case U'\u02D9': return U'\u0307';
    case U'\u00A8': return U'\u0308';
    case U'\u02DA': return U'\u030A';
    case U'\u02DD': return U'\u030B';
    case U'\u02C7': return U'\u030C';
    case U'\u00B8': return U'\u0327';
    case U'\u02DB': return U'\u0328';
    default: return std::nullopt;
  }
}

// One letter: a single character that is not itself an accent or a space.
bool is_letter_glyph(const PlacedGlyph& g) {
  if (g.text.empty() || g.text == " " || combining_mark(g.text)) return false;
  std::size_t pos = 0;
  base::next_scalar_lossy(g.text, pos);
  return pos == g.text.size();
}

// Along and across the baseline, in the frame where the baseline runs towards +x.
double along(const PlacedGlyph& g) {
  switch (g.rotation) {
    case 1: return g.y;
    case 2: return -g.x;
    case 3: return -g.y;
    default: return g.x;
  }
}
double across(const PlacedGlyph& g) {
  switch (g.rotation) {
    case 1: return -g.x;
    case 2: return -g.y;
    case 3: return g.x;
    default: return g.y;
  }
}

// The accent's middle lies over the letter, on the letter's baseline or raised above it (TeX raises
// accents over capitals) by less than the font size.
bool lies_over(const PlacedGlyph& accent, const PlacedGlyph& letter) {
  if (accent.rotation != letter.rotation || letter.advance <= 0) return false;
  const double middle = along(accent) + accent.advance / 2;
  const double start = along(letter);
  if (middle <= start || middle >= start + letter.advance) return false;
  const double size = std::max(letter.size, accent.size);
  const double rise = across(letter) - across(accent);  // positive when the accent is higher (y down)
  // Device y grows upwards in PDF space, so a raised accent has a larger y.
  const double raised = -rise;
  return raised > -0.2 * size && raised < size;
}

std::string composed(const std::string& letter, char32_t mark) {
  std::string joined = letter;
  base::append_utf8(joined, mark);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return joined;
  const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(joined), status);
  if (U_FAILURE(status)) return joined;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace

void compose_accent_glyphs(std::vector<PlacedGlyph>& glyphs) {
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const auto mark = combining_mark(glyphs[i].text);
    if (!mark) continue;
    PlacedGlyph* letter = nullptr;
    if (i + 1 < glyphs.size() && is_letter_glyph(glyphs[i + 1]) && lies_over(glyphs[i], glyphs[i + 1])) {
      letter = &glyphs[i + 1];
    } else if (i > 0 && is_letter_glyph(glyphs[i - 1]) && lies_over(glyphs[i], glyphs[i - 1])) {
      letter = &glyphs[i - 1];
    }
    if (letter == nullptr) continue;
    letter->text = composed(letter->text, *mark);
    glyphs[i].text.clear();
  }
}

}  // namespace tolvek::pdf_text
