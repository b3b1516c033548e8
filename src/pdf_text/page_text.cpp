/*
 * Turns the content of one page into lines of text. render_page_text drives the path:
 * collect_page_glyphs finds the page's resources and runs an Interpreter, which follows the
 * operators and appends placed glyphs; compose_accent_glyphs works on that list, layout_lines cuts
 * it into lines in content order, and join_hyphenated_lines mends words split at line ends before
 * the sink gets them. Forms re-enter the same Interpreter, so its limits on glyphs, operators and
 * form calls count over the page and its forms together. PageTextCache carries fonts from page to
 * page, while its copied dictionaries are cleared before a page is read.
 */
#include "pdf_text/page_text.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "base/utf8.hpp"
#include "pdf_text/accent_marks.hpp"
#include "pdf_text/content_reader.hpp"
#include "pdf_text/lean_objects.hpp"

namespace tolvek::pdf_text {
namespace {

// Past this count, show still moves the text position but stores no more glyphs, so the page's
// text is cut without an error.
constexpr std::size_t kMaxGlyphsPerPage = 4'000'000;
// The page runs at depth 0 and a form is entered only while the current depth is below 12, so the
// innermost content runs at depth 12.
constexpr int kMaxFormDepth = 12;
// Forms drawn from forms can multiply the work without bound; a page stops being read past these.
constexpr std::size_t kMaxFormCallsPerPage = 2000;
constexpr std::size_t kMaxOperationsPerPage = 20'000'000;
// Operands past these before one operator are read but not kept.
constexpr std::size_t kMaxOperands = 64;

// The six free numbers of a PDF matrix, the identity by default. A point (x, y) goes to (a*x + c*y
// + e, b*x + d*y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this × m (row-vector convention: a point is transformed by this first, then by m)
  Matrix times(const Matrix& m) const {
    // Order matters: translate(10, 0).times({2, 0, 0, 2, 5, 5}) has e = 10*2 + 0*0 + 5 = 25, as m
    // scales the shift; the other way round e would be 5 + 10 = 15.
    return {a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d,
            e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
  static Matrix translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
};

// The text parameters that q and Q save; the text matrices are kept outside, in the Interpreter.
// `scale` is a factor, so "50 Tz" stores 0.5. `font` is null before the first Tf and after a Tf
// whose name is not found.
struct TextState {
  double char_spacing = 0, word_spacing = 0, scale = 1, leading = 0, rise = 0, size = 0;
  std::shared_ptr<const PdfFont> font;
};

struct GraphicsState {
  Matrix ctm;
  TextState text;
};

// Typographic ligatures read as their letters.
std::string without_ligatures(const std::string& text) {
  // U+FB00 to U+FB06 are the UTF-8 bytes EF AC 80 to EF AC 86. A text is replaced only when it is
  // exactly one such character; EF AC 85 has no case and stays as it is.
  if (text.size() != 3 || text[0] != '\xEF' || text[1] != '\xAC') return text;
  switch (static_cast<unsigned char>(text[2])) {
    case 0x80: return "ff";
    case 0x81: return "fi";
    case 0x82: return "fl";
    case 0x83: return "ffi";
    case 0x84: return "ffl";
    case 0x86: return "st";
    default: return text;
  }
}

// A referenced dictionary that the page only looks at, as a copy when the cache reads copies.
QPDFObjectHandle looked_at(QPDFObjectHandle value, PageTextCache& cache) {
  if (cache.lean == nullptr || !value.isIndirect()) return value;
  const QPDFObjGen id = value.getObjGen();
  // Kept by identifier, so a dictionary that many operators look into is parsed once for the page.
  if (auto it = cache.page_copies.find(id); it != cache.page_copies.end()) return it->second;
  auto copy = cache.lean->copy(id, *cache.document);
  // An object without a copy is read through qpdf's own handle. The failure is not remembered, so
  // the next look tries again.
  if (!copy) return value;
  cache.page_copies.emplace(id, *copy);
  return *copy;
}

// Finite factors can still overflow when multiplied, and an infinity or NaN kept in a matrix would
// spread to the positions computed from it.
bool finite_matrix(const Matrix& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

// Holds the state of one page's reading: run feeds content to the reader, on_operator receives the
// operators, show emits glyphs, and form calls run again for nested content. The counters are not
// reset, so each page needs a new instance, and the cache and output vector must outlive it.
class Interpreter : public ContentHandler {
 public:
  Interpreter(PageTextCache& cache, std::vector<PlacedGlyph>& out) : cache_(cache), out_(out) {}

  // Reads one content stream with its own resources and an empty q/Q stack, so an unmatched Q in a
  // form cannot pop a state saved by its caller. Font, size and spacings carry over from the
  // caller while `ctm` replaces the matrix. state_ is left as the content ended; form puts the
  // caller's back.
  void run(QPDFObjectHandle content, QPDFObjGen id, QPDFObjectHandle resources, const Matrix& ctm, int depth,
           bool page_content) {
    resources_.push_back(resources);
    const auto saved_stack = std::move(stack_);
    // A moved-from vector has no promised contents, hence the explicit clear.
    stack_.clear();
    GraphicsState base = state_;
    base.ctm = ctm;
    state_ = base;
    depth_ = depth;
    {
      // The decoded content lives only while its page or form is read.
      const std::string data = page_content ? page_content_data(content, id) : form_content_data(content);
      read_content_data(data, *this, kMaxOperands);
    }
    stack_ = saved_stack;
    resources_.pop_back();
  }

  // The operands belong to the reader, so the span is held only while operate runs and is emptied
  // afterwards.
  bool on_operator(std::string_view op, std::span<const ContentOperand> operands) override {
    if (++operations_ > kMaxOperationsPerPage) return false;
    operands_ = operands;
    operate(op);
    operands_ = {};
    return true;
  }

 private:
  // Gives 0 for an operand that is absent, not a number or not finite.
  double num(std::size_t i) {
    if (i >= operands_.size() || !operands_[i].is_number()) return 0;
    const double v = operands_[i].number;
    return std::isfinite(v) ? v : 0;
  }
  // Checks the last n operands, so surplus ones in front do no harm: in "9 1 0 0 1 5 5 cm" the six
  // after the 9 count. It must hold before tail(n, i) is used, whose unsigned subtraction would
  // wrap with fewer than n operands.
  bool has_numbers(std::size_t n) {
    if (operands_.size() < n) return false;
    for (std::size_t i = operands_.size() - n; i < operands_.size(); ++i)
      if (!operands_[i].is_number()) return false;
    return true;
  }
  // The last n operands as numbers.
  double tail(std::size_t n, std::size_t i) { return num(operands_.size() - n + i); }

  // Sets both matrices together: tm_ then moves on with each glyph, while tlm_ stays at the start
  // of the line, from which the next line move is measured. A matrix that is not finite changes
  // neither.
  void set_text_matrix(const Matrix& m) {
    if (!finite_matrix(m)) return;
    tm_ = m;
    tlm_ = m;
  }
  // The shift stands in front of the line matrix and is therefore scaled by it: after a Tm that
  // scales by 12, "1 0 Td" moves 12 units.
  void move_line(double tx, double ty) { set_text_matrix(Matrix::translate(tx, ty).times(tlm_)); }

  void operate(std::string_view op) {
    TextState& ts = state_.text;
    if (op == "q") {
      if (stack_.size() < 256) stack_.push_back(state_);
    } else if (op == "Q") {
      // A Q with nothing saved in the current content is ignored.
      if (!stack_.empty()) {
        state_ = stack_.back();
        stack_.pop_back();
      }
    } else if (op == "cm") {
      if (!has_numbers(6)) return;
      Matrix m{tail(6, 0), tail(6, 1), tail(6, 2), tail(6, 3), tail(6, 4), tail(6, 5)};
      // The new matrix acts before the current one, so it stands on the left.
      Matrix next = m.times(state_.ctm);
      if (finite_matrix(next)) state_.ctm = next;
    } else if (op == "BT") {
      tm_ = Matrix{};
      tlm_ = Matrix{};
    } else if (op == "Tc") {
      if (has_numbers(1)) ts.char_spacing = tail(1, 0);
    } else if (op == "Tw") {
      if (has_numbers(1)) ts.word_spacing = tail(1, 0);
    } else if (op == "Tz") {
      if (has_numbers(1)) ts.scale = tail(1, 0) / 100;
    } else if (op == "TL") {
      if (has_numbers(1)) ts.leading = tail(1, 0);
    } else if (op == "Ts") {
      if (has_numbers(1)) ts.rise = tail(1, 0);
    } else if (op == "Tf") {
      // The size is the last operand and the name the one before it. An unknown name stores a null
      // font, so the strings that follow show nothing instead of being read with the previous
      // font.
      if (operands_.size() >= 2 && operands_[operands_.size() - 2].is_name()) {
        ts.size = num(operands_.size() - 1);
        ts.font = font(operands_[operands_.size() - 2].text);
      }
    } else if (op == "Td") {
      if (has_numbers(2)) move_line(tail(2, 0), tail(2, 1));
    } else if (op == "TD") {
      if (has_numbers(2)) {
        // The leading takes the opposite sign: "0 -14 TD" stores 14, and a later T* moves by (0,
        // -14) again.
        ts.leading = -tail(2, 1);
        move_line(tail(2, 0), tail(2, 1));
      }
    } else if (op == "Tm") {
      if (has_numbers(6)) set_text_matrix({tail(6, 0), tail(6, 1), tail(6, 2), tail(6, 3), tail(6, 4), tail(6, 5)});
    } else if (op == "T*") {
      move_line(0, -ts.leading);
    } else if (op == "Tj") {
      if (!operands_.empty() && operands_.back().is_string()) show(operands_.back().text);
    } else if (op == "'") {
      move_line(0, -ts.leading);
      if (!operands_.empty() && operands_.back().is_string()) show(operands_.back().text);
    } else if (op == "\"") {
      // The operands are word spacing, character spacing and string. Both spacings are stored
      // before show, which uses them, and stay in force afterwards.
      if (operands_.size() >= 3 && operands_.back().is_string()) {
        ts.word_spacing = num(operands_.size() - 3);
        ts.char_spacing = num(operands_.size() - 2);
        move_line(0, -ts.leading);
        show(operands_.back().text);
      }
    } else if (op == "TJ") {
      if (operands_.empty() || !operands_.back().is_array()) return;
      for (const auto& item : operands_.back().items) {
        if (item.is_string()) {
          show(item.text);
        } else if (item.is_number()) {
          // Numbers are thousandths of the font size, subtracted from the position: at size 10 and
          // scale 1, -250 moves right by 2.5. For a vertical font, advance does the negation
          // itself, so the number keeps its sign and the horizontal scale is left out.
          const double v = item.number;
          if (!std::isfinite(v)) continue;
          if (ts.font && ts.font->vertical) {
            advance(v / 1000 * ts.size);
          } else {
            advance(-v / 1000 * ts.size * ts.scale);
          }
        }
      }
    } else if (op == "Do") {
      if (!operands_.empty() && operands_.back().is_name()) form(operands_.back().text);
    }
  }

  QPDFObjectHandle lookup(const char* category, const std::string& name) {
    // The first dictionary from the back decides, even when it lacks the name; the loop goes
    // further out only past entries that are not dictionaries.
    for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
      if (!it->isDictionary()) continue;
      auto dict = looked_at(it->getKey(category), cache_);
      if (dict.isDictionary() && dict.hasKey(name)) return dict.getKey(name);
      break;  // only the innermost resources apply
    }
    return QPDFObjectHandle::newNull();
  }

  // An indirect font is loaded once and shared through the cache by its identifier; a direct one
  // has no identifier to be found by, so each Tf loads it anew.
  std::shared_ptr<const PdfFont> font(const std::string& name) {
    auto dict = lookup("/Font", name);
    if (!dict.isDictionary()) return nullptr;
    if (dict.isIndirect()) {
      auto& slot = cache_.fonts[dict.getObjGen()];
      if (!slot) slot = std::make_shared<const PdfFont>(load_pdf_font(dict));
      return slot;
    }
    return std::make_shared<const PdfFont>(load_pdf_font(dict));
  }

  // Moves tm_ along the writing direction, to the right or, for a vertical font, downwards, and
  // leaves tlm_ alone.
  void advance(double amount) {
    const bool vertical = state_.text.font && state_.text.font->vertical;
    tm_ = (vertical ? Matrix::translate(0, -amount) : Matrix::translate(amount, 0)).times(tm_);
  }

  // Decodes the string into the reused glyphs_ buffer, then places each glyph and steps past it.
  // Without a font the string is dropped and the position stays.
  void show(const std::string& bytes) {
    TextState& ts = state_.text;
    if (!ts.font) return;
    glyphs_.clear();
    decode_shown_string(*ts.font, bytes, glyphs_);
    const bool vertical = ts.font->vertical;
    for (const FontGlyph& g : glyphs_) {
      // Size, scale and rise act first, then the text matrix, then the CTM. Size 12 under a CTM
      // that doubles gives trm.d = 24, which becomes the glyph's size.
      const Matrix params{ts.size * ts.scale, 0, 0, ts.size, 0, ts.rise};
      const Matrix trm = params.times(tm_).times(state_.ctm);
      // Widths are fractions of the font size: 0.5 at size 12 with character spacing 1 steps 7
      // units. A scale of 0.5 makes it 3.5, as it shrinks the spacing too.
      double step = g.width * ts.size + ts.char_spacing + (g.word_space ? ts.word_spacing : 0);
      if (!vertical) step *= ts.scale;
      if (out_.size() < kMaxGlyphsPerPage && finite_matrix(trm)) {
        PlacedGlyph p;
        p.x = trm.e;
        p.y = trm.f;
        // Built without `params`, because `covered` already includes the size and scale.
        const Matrix user = tm_.times(state_.ctm);
        // The glyph covers its own width; character and word spacing are room after it, so that a
        // word gap made with spacing (as groff's justification does) reads as a gap.
        double covered = g.width * ts.size;
        if (!vertical) covered *= ts.scale;
        const double ux = vertical ? 0 : covered, uy = vertical ? -covered : 0;
        // A length with a direction rather than a point, so the offsets e and f stay out.
        const double dx = ux * user.a + uy * user.c, dy = ux * user.b + uy * user.d;
        p.advance = std::hypot(dx, dy);
        p.size = std::hypot(trm.c, trm.d);
        if (p.size <= 0) p.size = std::hypot(trm.a, trm.b);
        const double angle = std::atan2(trm.b, trm.a);
        // Rounds the baseline's angle to quarter turns, and the mask wraps negative ones: -90
        // degrees rounds to -1, and -1 & 3 is 3.
        p.rotation = static_cast<int>(std::lround(angle / (M_PI / 2))) & 3;
        if (vertical) p.rotation = 3;  // columns run downwards
        p.text = without_ligatures(g.text);
        out_.push_back(std::move(p));
      }
      advance(step);
    }
  }

  // Runs a form XObject in place and then restores the caller's state, text matrices, depth and
  // operands, so nothing the form sets reaches the operators after Do. Images and other subtypes
  // are passed over.
  void form(const std::string& name) {
    auto xobject = lookup("/XObject", name);
    if (!xobject.isStream() || depth_ >= kMaxFormDepth || operations_ > kMaxOperationsPerPage) return;
    if (++form_calls_ > kMaxFormCallsPerPage) return;
    auto dict = xobject.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return;
    // active_forms_ holds the forms being run at this moment, so a form that draws itself,
    // directly or through another, is refused. Its identifier is erased at the end, which lets the
    // same form be drawn again later.
    if (xobject.isIndirect() && !active_forms_.insert(xobject.getObjGen()).second) return;
    Matrix m;
    auto matrix = dict.getKey("/Matrix");
    if (matrix.isArray() && matrix.getArrayNItems() == 6) {
      std::array<double, 6> v{};
      for (int i = 0; i < 6; ++i) {
        auto item = matrix.getArrayItem(i);
        // An entry that is not a number takes the identity's value for its place.
        v[static_cast<std::size_t>(i)] = item.isNumber() ? item.getNumericValue() : (i == 0 || i == 3 ? 1 : 0);
      }
      m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    auto resources = looked_at(dict.getKey("/Resources"), cache_);
    // A form without resources of its own uses those of the content that draws it.
    if (!resources.isDictionary()) resources = resources_.back();
    const GraphicsState saved_state = state_;
    const Matrix saved_tm = tm_, saved_tlm = tlm_;
    const int saved_depth = depth_;
    const auto saved_operands = operands_;  // the form's content is read into the form's own operands
    // The form's matrix acts before the caller's; if the product overflows, the caller's is used
    // alone.
    Matrix ctm = m.times(state_.ctm);
    if (!finite_matrix(ctm)) ctm = state_.ctm;
    run(xobject, xobject.getObjGen(), resources, ctm, depth_ + 1, false);
    state_ = saved_state;
    tm_ = saved_tm;
    tlm_ = saved_tlm;
    depth_ = saved_depth;
    operands_ = saved_operands;
    if (xobject.isIndirect()) active_forms_.erase(xobject.getObjGen());
  }

  PageTextCache& cache_;
  std::vector<PlacedGlyph>& out_;
  std::vector<QPDFObjectHandle> resources_;
  std::span<const ContentOperand> operands_;
  std::vector<GraphicsState> stack_;
  GraphicsState state_;
  Matrix tm_, tlm_;
  int depth_ = 0;
  std::size_t operations_ = 0;
  std::size_t form_calls_ = 0;
  std::set<QPDFObjGen> active_forms_;
  std::vector<FontGlyph> glyphs_;
};

// Coordinates in the frame where the glyph's baseline runs towards +x and lines go down.
std::pair<double, double> upright(const PlacedGlyph& g) {
  // For rotation 1 the baseline climbs the page, so y becomes the reading direction: (100, 300)
  // turns into (300, -100), and a line further right gets a smaller second value.
  switch (g.rotation) {
    case 1: return {g.y, -g.x};
    case 2: return {-g.x, -g.y};
    case 3: return {-g.y, g.x};
    default: return {g.x, g.y};
  }
}

// A gap wider than this share of the font size of the glyph before it separates two glyphs of a line
// into words (a small subscript followed by a full-size letter is a word break at the subscript's size).
constexpr double kWordGap = 0.1;

bool is_space_text(const std::string& t) { return t == " " || t == "\t" || t == "\xC2\xA0"; }

// A line that ends in a word broken by a hyphen: a letter, then "-".
bool ends_with_broken_word(const std::string& line) {
  if (line.size() < 2 || line.back() != '-') return false;
  // Backs up over UTF-8 continuation bytes to the character before the hyphen, whose decoding must
  // end right at the hyphen. For "com-" it starts at 2 and ends at 3, and "m" is a letter; "--"
  // and "9-" fail the letter test.
  std::size_t start = line.size() - 2;
  while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  const char32_t before = base::next_scalar_lossy(line, pos);
  return pos == line.size() - 1 && u_isalpha(static_cast<UChar32>(before));
}

bool starts_with_lowercase(const std::string& line) {
  std::size_t pos = 0;
  return !line.empty() && u_islower(static_cast<UChar32>(base::next_scalar_lossy(line, pos)));
}

}  // namespace

std::vector<PlacedGlyph> collect_page_glyphs(QPDFObjectHandle page, PageTextCache& cache) {
  return collect_page_glyphs(page, page.getObjGen(), cache);
}

std::vector<PlacedGlyph> collect_page_glyphs(QPDFObjectHandle page, QPDFObjGen id, PageTextCache& cache) {
  std::vector<PlacedGlyph> glyphs;
  // Clearing here as well drops what a page that ended in an exception left behind.
  cache.page_copies.clear();
  Interpreter interpreter(cache, glyphs);
  // The page's own resources as a copy; inherited ones (or anything unusual) as qpdf finds them.
  QPDFObjectHandle resources = looked_at(page.getKey("/Resources"), cache);
  // getAttribute also searches the parent nodes of the page tree; false asks qpdf not to give the
  // page a private copy of shared resources, as they are only read.
  if (cache.lean == nullptr || !resources.isDictionary()) {
    resources = looked_at(QPDFPageObjectHelper(page).getAttribute("/Resources", false), cache);
  }
  interpreter.run(page, id, resources, Matrix{}, 0, true);
  cache.page_copies.clear();
  return glyphs;
}

// Goes through the glyphs once, without sorting: each one with text continues the open line or
// starts a new one. line_y stays that of the line's first glyph, so small shifts cannot add up,
// while last_end and size follow the latest glyph.
std::vector<std::string> layout_lines(const std::vector<PlacedGlyph>& glyphs) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  int rotation = 0;
  double line_y = 0, last_end = 0, size = 0;
  bool last_space = false;
  for (const PlacedGlyph& g : glyphs) {
    const auto [x, y] = upright(g);
    if (g.text.empty()) {
      // A glyph without known text still takes its room on an open line.
      if (open && g.rotation == rotation && std::fabs(y - line_y) < 0.5 * std::max(g.size, size)) {
        last_end = std::max(last_end, x + g.advance);
      }
      continue;
    }
    const double s = g.size > 0 ? g.size : 1;
    // With size 10, line_y 700 and last_end 200, a glyph continues the line when y lies between
    // 695 and 705 and x between 192 and 600. The room to the left allows for kerning and overlaps.
    bool same_line = open && g.rotation == rotation && std::fabs(y - line_y) < 0.5 * std::max(s, size) &&
                     x > last_end - 0.8 * std::max(s, size) && x < last_end + 40 * std::max(s, size);
    if (!same_line) {
      if (open) lines.push_back(line);
      line.clear();
      open = true;
      rotation = g.rotation;
      line_y = y;
      // Counts the start of a line as a space, so no line begins with one.
      last_space = true;
    } else if (!last_space && !is_space_text(g.text) && x - last_end > kWordGap * size) {
      // After a glyph of size 10 that ends at 200, one starting at 201.5 leaves 1.5, more than 0.1
      // * 10, and gets a space.
      line += ' ';
      last_space = true;
    }
    if (is_space_text(g.text)) {
      if (!last_space) line += ' ';
      last_space = true;
    } else {
      line += g.text;
      last_space = false;
    }
    // Updated last, since the tests above need the previous glyph's size.
    size = s;
    last_end = x + g.advance;
  }
  if (open) lines.push_back(line);
  // Trimming also puts a final hyphen at the very end, where ends_with_broken_word looks for it.
  for (auto& l : lines) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
  }
  return lines;
}

std::vector<std::string> join_hyphenated_lines(std::vector<std::string> lines) {
  std::vector<std::string> out;
  for (auto& line : lines) {
    // Compares with the line as joined so far, so a chain collapses: "a-", "b-", "c" becomes
    // "abc". An empty next line leaves the hyphen in place.
    if (!out.empty() && ends_with_broken_word(out.back()) && starts_with_lowercase(line)) {
      out.back().pop_back();  // the hyphen
      out.back() += line;
    } else {
      out.push_back(std::move(line));
    }
  }
  return out;
}

Status render_page_text(QPDF& pdf, QPDFObjectHandle page, PdfTextSink& sink, PageTextCache& cache) {
  return render_page_text(pdf, page, page.getObjGen(), sink, cache);
}

Status render_page_text(QPDF&, QPDFObjectHandle page, QPDFObjGen id, PdfTextSink& sink, PageTextCache& cache) {
  std::vector<PlacedGlyph> glyphs;
  // Glyphs are collected in full before the first write, so a page that cannot be read leaves
  // nothing in the sink. qpdf's errors derive from runtime_error; other kinds of exception pass
  // through.
  try {
    glyphs = collect_page_glyphs(page, id, cache);
    compose_accent_glyphs(glyphs);
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  bool first = true;
  for (const std::string& line : join_hyphenated_lines(layout_lines(glyphs))) {
    if (!first) {
      // Line feeds go between lines, so neither the start nor the end of the page gets one.
      TRY(check_pdf_text_limit(sink, "\n"));
    }
    first = false;
    TRY(check_pdf_text_limit(sink, line));
  }
  return {};
}

}  // namespace tolvek::pdf_text
