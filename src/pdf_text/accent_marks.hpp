#pragma once
// Accents drawn as glyphs of their own. Fonts without accented letters (TeX's OT1 fonts, for one)
// draw an accent glyph over the letter; read one after the other they give "q^u" for "qû". An accent
// glyph that lies over a neighbouring letter becomes that letter's combining mark, composed where
// Unicode has a precomposed letter.

#include <vector>

#include "pdf_text/page_text.hpp"

namespace tolvek::pdf_text {

// Merges each spacing accent glyph that sits over the next glyph (the order TeX draws them in) or
// over the previous one into that glyph's text; the accent glyph then has no text. An accent that
// stands beside other glyphs (a caret in "x^2", a backquote in code) is left as it is.
void compose_accent_glyphs(std::vector<PlacedGlyph>& glyphs);

}  // namespace tolvek::pdf_text
