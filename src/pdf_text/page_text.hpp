#pragma once
// The text of one page: the content stream is interpreted (graphics and text state, fonts, form
// XObjects), the glyphs are laid out as lines, and the lines are written into the sink.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "pdf_text/pdf_font.hpp"
#include "pdf_text/text_sink.hpp"

namespace tolvek::pdf_text {

// A placed glyph in device space.
struct PlacedGlyph {
  double x = 0, y = 0;  // origin on the baseline
  double advance = 0;   // along the baseline
  double size = 0;      // font size in device units
  int rotation = 0;     // quarter turns of the baseline
  std::string text;  // empty for a code without known text
};

class LeanObjects;

// Fonts already read, shared by the pages of one document. With `lean` (and the `document` it
// reads), a page's resource dictionaries are read as direct copies, kept for that page only.
struct PageTextCache {
  std::map<QPDFObjGen, std::shared_ptr<const PdfFont>> fonts;
  LeanObjects* lean = nullptr;
  QPDF* document = nullptr;
  std::map<QPDFObjGen, QPDFObjectHandle> page_copies;
};

// The glyphs that the page's content shows, in content order. `id` names the page in errors (the
// page may be a copy).
std::vector<PlacedGlyph> collect_page_glyphs(QPDFObjectHandle page, PageTextCache& cache);
std::vector<PlacedGlyph> collect_page_glyphs(QPDFObjectHandle page, QPDFObjGen id, PageTextCache& cache);

// Lays glyphs out as lines of text (without line feeds; the renderer joins them with "\n").
std::vector<std::string> layout_lines(const std::vector<PlacedGlyph>& glyphs);

// Joins a line that ends in a word broken by a hyphen (a letter, then "-") with the next line when
// that one goes on in lower case, without the hyphen: "com-" and "mand line" read "command line".
// A line ending in "--" or a hyphen after a digit, and a next line that starts otherwise, stay.
std::vector<std::string> join_hyphenated_lines(std::vector<std::string> lines);

// Renders the page's text into the sink. Fails with the sink's refusal, or with the reader's error
// text when the page's content cannot be read.
Status render_page_text(QPDF& pdf, QPDFObjectHandle page, PdfTextSink& sink, PageTextCache& cache);
Status render_page_text(QPDF& pdf, QPDFObjectHandle page, QPDFObjGen id, PdfTextSink& sink, PageTextCache& cache);

}  // namespace tolvek::pdf_text
