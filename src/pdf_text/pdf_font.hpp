#pragma once
// Fonts as the text extractor needs them: how a shown string splits into codes, each code's text
// and its advance width.

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_text/cmap.hpp"

namespace tolvek::pdf_text {

struct FontGlyph {
  std::string text;     // UTF-8; empty when the code has no known text
  double width = 0;     // advance in text space units per unit of font size
  bool word_space = false;  // single-byte code 32: word spacing applies
};

struct PdfFont {
  bool composite = false;
  bool vertical = false;
  // Composite fonts: the encoding CMap (codes and CIDs); an Identity encoding when null.
  std::shared_ptr<const ParsedCMap> encoding;
  std::shared_ptr<const ParsedCMap> to_unicode;
  // Composite fonts of a known character collection: the text of each CID, used for the codes that
  // the ToUnicode map does not cover (or all of them, when the font has none).
  std::shared_ptr<const std::vector<char32_t>> cid_text;
  // Simple fonts.
  std::array<std::string, 256> simple_text;
  std::array<double, 256> simple_width{};
  // Composite fonts: CID widths (in 1/1000 text space units).
  double default_width = 1000;
  std::vector<std::array<double, 3>> cid_widths;  // first CID, last CID, width; later wins
  double width_scale = 0.001;                     // Type3: from its FontMatrix
};

// Reads a font dictionary. Never throws for a damaged font: what cannot be read is left out.
PdfFont load_pdf_font(QPDFObjectHandle font);

// Appends the glyphs of one shown string.
void decode_shown_string(const PdfFont& font, std::string_view bytes, std::vector<FontGlyph>& out);

}  // namespace tolvek::pdf_text
