/*
 * Reads a font dictionary into a PdfFont and turns the strings shown with it into glyphs that have
 * text and width. load_pdf_font hands a /Type0 font to load_composite and any other to
 * load_simple, which fill in encoding and widths, and then adds the /ToUnicode map.
 * decode_shown_string works from the result alone: it cuts the bytes into codes, prefers the
 * /ToUnicode text and falls back to the encoding or the CID table. Runtime errors from damaged
 * parts are caught during loading, so a font may arrive partly filled.
 */
#include "pdf_text/pdf_font.hpp"

#include <qpdf/QPDFObjGen.hh>

#include <cmath>
#include <optional>
#include <set>

#include "base/utf8.hpp"
#include "pdf_text/cid_to_unicode.hpp"
#include "pdf_text/standard_font_metrics.hpp"
#include "pdf_text/font_encodings.hpp"

namespace tolvek::pdf_text {
namespace {

// In thousandths of the font size, for codes without a width when /MissingWidth is absent or not
// positive.
constexpr double kDefaultSimpleWidth = 500;

// Throws when qpdf cannot decode the stream at this level; the CMap readers catch that themselves,
// and for a font program load_pdf_font does.
std::string stream_text(QPDFObjectHandle stream) {
  auto buffer = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Takes any two bytes as one code whose value is the CID: the bytes 01 41 give CID 321.
ParsedCMap identity_cmap(bool vertical) {
  ParsedCMap cmap;
  CodeSpaceRange r;
  r.bytes = 2;
  r.low = {0, 0, 0, 0};
  r.high = {0xFF, 0xFF, 0, 0};
  cmap.codespace.push_back(r);
  cmap.cid_ranges_.push_back({2, 0, 0xFFFF, 0});
  cmap.vertical = vertical;
  return cmap;
}

// Reads a CMap stream, following /UseCMap (a stream, or the Identity names) a few levels deep.
void read_cmap_stream(QPDFObjectHandle stream, ParsedCMap& into, int depth, std::set<QPDFObjGen>& seen) {
  // The set stops a chain that comes back to a stream already read, and the depth limit bounds a
  // long one.
  if (!stream.isStream() || depth > 8) return;
  if (stream.isIndirect() && !seen.insert(stream.getObjGen()).second) return;
  auto use = stream.getDict().getKey("/UseCMap");
  if (use.isStream()) {
    // The used CMap goes in first, so this stream's own entries are added on top of it.
    read_cmap_stream(use, into, depth + 1, seen);
  } else if (use.isName() && (use.getName() == "/Identity-H" || use.getName() == "/Identity-V")) {
    into = identity_cmap(use.getName() == "/Identity-V");
  }
  // Read after the used CMap, so this stream's /WMode replaces the direction taken from there.
  if (auto wmode = stream.getDict().getKey("/WMode"); wmode.isInteger()) into.vertical = wmode.getIntValue() == 1;
  parse_cmap(stream_text(stream), into, [](std::string_view name, ParsedCMap& target) {
    if (name == "Identity-H" || name == "Identity-V") {
      // Assigning the identity map overwrites the whole target, including a direction already set
      // by /WMode; it is carried over, so either source can make the font vertical.
      const bool keep_vertical = target.vertical;
      target = identity_cmap(name == "Identity-V");
      target.vertical = target.vertical || keep_vertical;
    }
  });
}

// Gives null when the map is absent, unreadable or holds no Unicode text; decoding then uses the
// font's encoding instead.
std::shared_ptr<const ParsedCMap> read_to_unicode(QPDFObjectHandle font) {
  auto tu = font.getKey("/ToUnicode");
  if (!tu.isStream()) return nullptr;
  auto cmap = std::make_shared<ParsedCMap>();
  std::set<QPDFObjGen> seen;
  try {
    read_cmap_stream(tu, *cmap, 0, seen);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
  if (!cmap->has_unicode()) return nullptr;
  return cmap;
}

double number_or(QPDFObjectHandle o, double fallback) {
  if (o.isNumber()) {
    const double v = o.getNumericValue();
    if (std::isfinite(v)) return v;
  }
  return fallback;
}

// The encoding built into an embedded Type1 font program: its clear-text part holds
// "dup <code> /<glyph> put" entries (or names StandardEncoding).
std::optional<std::array<std::string, 256>> builtin_type1_encoding(QPDFObjectHandle font) {
  auto file = font.getKey("/FontDescriptor").getKey("/FontFile");
  if (!file.isStream()) return std::nullopt;
  std::string program = stream_text(file);
  // The encrypted part of the program starts at "eexec"; its bytes could match "dup " by chance,
  // so the search ends before it.
  if (const auto eexec = program.find("eexec"); eexec != std::string::npos) program.resize(eexec);
  const auto start = program.find("/Encoding");
  if (start == std::string::npos) return std::nullopt;
  std::array<std::string, 256> names;
  // 27 is the length of the compared text, its final space included.
  if (program.compare(start, 27, "/Encoding StandardEncoding ") == 0) {
    for (int code = 0; code < 256; ++code) {
      const char16_t c = base_encoding_char(BaseEncoding::Standard, static_cast<unsigned char>(code));
      if (c != 0) base::append_utf8(names[static_cast<std::size_t>(code)], c);
    }
    return names;
  }
  bool any = false;
  // "dup 65 /A put" stores the text of glyph A at 65. A "dup " not followed by a decimal code up
  // to 255 and a slash is skipped, and a later entry for the same code replaces the earlier one.
  for (std::size_t pos = program.find("dup ", start); pos != std::string::npos; pos = program.find("dup ", pos + 4)) {
    std::size_t p = pos + 4;
    int code = 0;
    int digits = 0;
    // Four digits at most keep the sum from overflowing; the test below then keeps the index
    // inside the table.
    while (p < program.size() && program[p] >= '0' && program[p] <= '9' && digits < 4) {
      code = code * 10 + (program[p++] - '0');
      ++digits;
    }
    if (digits == 0 || code > 255) continue;
    while (p < program.size() && program[p] == ' ') ++p;
    if (p >= program.size() || program[p] != '/') continue;
    const std::size_t name_start = ++p;
    while (p < program.size() && program[p] != ' ' && program[p] != '\n' && program[p] != '\r' && program[p] != '/') ++p;
    names[static_cast<std::size_t>(code)] = encoded_glyph_text(std::string_view(program).substr(name_start, p - name_start));
    any = true;
  }
  // Without a single entry the caller falls back to its base encoding table.
  if (!any) return std::nullopt;
  return names;
}

// Fills the 256 codes of a simple font. The text has to be complete before the widths, because the
// standard metrics at the end are looked up by text.
void load_simple(QPDFObjectHandle font, PdfFont& f) {
  const std::string subtype = font.getKey("/Subtype").isName() ? font.getKey("/Subtype").getName() : "";
  if (subtype == "/Type3") {
    auto m = font.getKey("/FontMatrix");
    // Type 3 widths are in the font's own units: a first matrix entry of 0.01 turns a width of 50
    // into 0.5 of the font size. The absolute value keeps a mirrored font's widths positive.
    if (m.isArray() && m.getArrayNItems() >= 1) f.width_scale = std::fabs(number_or(m.getArrayItem(0), 0.001));
  }
  BaseEncoding base = BaseEncoding::Standard;
  auto enc = font.getKey("/Encoding");
  QPDFObjectHandle differences;
  auto pick = [&](QPDFObjectHandle name) {
    if (!name.isName()) return;
    if (name.getName() == "/WinAnsiEncoding") base = BaseEncoding::WinAnsi;
    if (name.getName() == "/MacRomanEncoding") base = BaseEncoding::MacRoman;
  };
  if (enc.isName()) {
    pick(enc);
  } else if (enc.isDictionary()) {
    pick(enc.getKey("/BaseEncoding"));
    differences = enc.getKey("/Differences");
  }
  const bool named_base = enc.isName() || (enc.isDictionary() && enc.getKey("/BaseEncoding").isName());
  std::optional<std::array<std::string, 256>> builtin;
  // The embedded program is consulted only when the dictionary names no base encoding.
  if (!named_base) builtin = builtin_type1_encoding(font);
  if (builtin) {
    f.simple_text = std::move(*builtin);
  } else {
    for (int code = 0; code < 256; ++code) {
      const char16_t c = base_encoding_char(base, static_cast<unsigned char>(code));
      if (c != 0) base::append_utf8(f.simple_text[static_cast<std::size_t>(code)], c);
    }
  }
  if (differences.isArray()) {
    // -1 means that no number has come yet, so names before the first one are ignored. [65 /B /C
    // 97 /d] sets 65 to B, 66 to C and 97 to d, over the base encoding's text.
    long long code = -1;
    for (auto& item : differences.getArrayAsVector()) {
      if (item.isInteger()) {
        code = item.getIntValue();
      } else if (item.isName() && code >= 0) {
        if (code < 256) f.simple_text[static_cast<std::size_t>(code)] = encoded_glyph_text(item.getName().substr(1));
        ++code;
      }
    }
  }
  const double missing = number_or(font.getKey("/FontDescriptor").getKey("/MissingWidth"), 0);
  f.simple_width.fill(missing > 0 ? missing : kDefaultSimpleWidth);
  // With another scale, 500 units would no longer be half the font size, so codes without a width
  // take /MissingWidth, or 0.
  if (f.width_scale != 0.001) f.simple_width.fill(missing);
  auto widths = font.getKey("/Widths");
  const long long first = font.getKey("/FirstChar").isInteger() ? font.getKey("/FirstChar").getIntValue() : 0;
  if (widths.isArray()) {
    const int n = widths.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      // With /FirstChar 32 the second entry belongs to code 33; entries that fall outside 0 to 255
      // are dropped.
      const long long code = first + i;
      if (code < 0 || code > 255) continue;
      f.simple_width[static_cast<std::size_t>(code)] = number_or(widths.getArrayItem(i), f.simple_width[0]);
    }
  }
  if (!widths.isArray() && f.width_scale == 0.001) {
    // A standard font used without widths: its glyphs are as wide as the standard metrics say.
    auto base_font = font.getKey("/BaseFont");
    auto metrics = base_font.isName() ? standard_font_metrics(base_font.getName().substr(1)) : nullptr;
    if (metrics) {
      for (std::size_t code = 0; code < 256; ++code) {
        // Matching by text rather than by code lets /Differences take effect; a text the metrics
        // do not know keeps the fallback width.
        const auto it = metrics->width_of_text.find(f.simple_text[code]);
        if (it != metrics->width_of_text.end()) f.simple_width[code] = it->second;
      }
    } else {
      // For an unknown font the space gets at most 250, so 500 is halved while a /MissingWidth of
      // 200 stays.
      f.simple_width[32] = std::min(f.simple_width[32], 250.0);
    }
  }
}

// Leaves `encoding` null when the CMap is given by name, cannot be read or defines no code space;
// decode_shown_string then reads two-byte identity codes.
void load_composite(QPDFObjectHandle font, PdfFont& f) {
  f.composite = true;
  auto enc = font.getKey("/Encoding");
  if (enc.isStream()) {
    auto cmap = std::make_shared<ParsedCMap>();
    std::set<QPDFObjGen> seen;
    // Caught here rather than in load_pdf_font, so a damaged CMap does not cost the font its CID
    // table and widths.
    try {
      read_cmap_stream(enc, *cmap, 0, seen);
      if (!cmap->codespace.empty()) f.encoding = cmap;
    } catch (const std::runtime_error&) {
    }
    if (f.encoding) f.vertical = f.encoding->vertical;
  } else if (enc.isName()) {
    f.vertical = enc.getName().ends_with("-V");
  }
  auto descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() < 1) return;
  auto cid_font = descendants.getArrayItem(0);
  if (!cid_font.isDictionary()) return;
  if (auto info = cid_font.getKey("/CIDSystemInfo"); info.isDictionary()) {
    auto registry = info.getKey("/Registry");
    auto ordering = info.getKey("/Ordering");
    if (registry.isString() && ordering.isString()) {
      const std::string collection = cid_collection_name(registry.getStringValue(), ordering.getStringValue());
      if (!collection.empty()) f.cid_text = cid_to_unicode_table(collection);
    }
  }
  f.default_width = number_or(cid_font.getKey("/DW"), 1000);
  auto w = cid_font.getKey("/W");
  if (!w.isArray()) return;
  const int n = w.getArrayNItems();
  // /W mixes two forms: [1 [500 600] 10 20 250] gives CID 1 width 500, CID 2 width 600 and CIDs 10
  // to 20 width 250, moving i from 0 to 2 to 5. Anything else ends the loop and keeps the ranges
  // read so far.
  for (int i = 0; i + 1 < n;) {
    auto a = w.getArrayItem(i);
    auto b = w.getArrayItem(i + 1);
    if (!a.isNumber()) break;
    const double first = a.getNumericValue();
    if (b.isArray()) {
      const int m = b.getArrayNItems();
      for (int k = 0; k < m; ++k) {
        const double width = number_or(b.getArrayItem(k), f.default_width);
        f.cid_widths.push_back({first + k, first + k, width});
      }
      i += 2;
    } else if (i + 2 < n && b.isNumber()) {
      f.cid_widths.push_back({first, b.getNumericValue(), number_or(w.getArrayItem(i + 2), f.default_width)});
      i += 3;
    } else {
      break;
    }
  }
}

double cid_width(const PdfFont& f, std::uint32_t cid) {
  // Searched from the back, so where ranges overlap the later one wins.
  for (auto it = f.cid_widths.rbegin(); it != f.cid_widths.rend(); ++it) {
    if (cid >= (*it)[0] && cid <= (*it)[1]) return (*it)[2];
  }
  return f.default_width;
}

}  // namespace

// Gives a default PdfFont when the object is not a dictionary, so callers need no null check on
// the result.
PdfFont load_pdf_font(QPDFObjectHandle font) {
  PdfFont f;
  if (!font.isDictionary()) return f;
  try {
    const bool type0 = font.getKey("/Subtype").isNameAndEquals("/Type0");
    if (type0) {
      load_composite(font, f);
    } else {
      load_simple(font, f);
    }
    f.to_unicode = read_to_unicode(font);
  } catch (const std::runtime_error&) {
    // A damaged font keeps what was read so far.
  }
  return f;
}

void decode_shown_string(const PdfFont& font, std::string_view bytes, std::vector<FontGlyph>& out) {
  // In a simple font each byte is one code.
  if (!font.composite) {
    for (char ch : bytes) {
      const auto code = static_cast<unsigned char>(ch);
      FontGlyph g;
      const std::string_view one(&ch, 1);
      if (font.to_unicode) {
        if (auto text = font.to_unicode->unicode(one)) g.text = std::move(*text);
      }
      // A /ToUnicode entry that is missing or empty leaves the text to the encoding.
      if (g.text.empty()) g.text = font.simple_text[code];
      // A width of 500 at scale 0.001 becomes 0.5, the fraction of the font size that show
      // expects.
      g.width = font.simple_width[code] * font.width_scale;
      g.word_space = code == 32;
      out.push_back(std::move(g));
    }
    return;
  }
  static const ParsedCMap identity = identity_cmap(false);
  const ParsedCMap& enc = font.encoding ? *font.encoding : identity;
  for (const std::string& code : split_cmap_codes(enc.codespace, bytes)) {
    FontGlyph g;
    // A code without a mapping counts as CID 0, so it still takes up room on the line.
    const std::uint32_t cid = enc.cid(code).value_or(0);
    if (font.to_unicode) {
      if (auto text = font.to_unicode->unicode(code)) g.text = std::move(*text);
    }
    if (g.text.empty() && font.cid_text && cid < font.cid_text->size() && (*font.cid_text)[cid] != 0) {
      base::append_utf8(g.text, (*font.cid_text)[cid]);
    }
    // A vertical glyph steps a full 1000 units down the column; the /W widths are horizontal and
    // do not apply.
    g.width = (font.vertical ? 1000 : cid_width(font, cid)) * font.width_scale;
    // Word spacing belongs to the one-byte code 32, so the two-byte code 00 20 gets none even when
    // its text is a space.
    g.word_space = code.size() == 1 && code[0] == ' ';
    out.push_back(std::move(g));
  }
}

}  // namespace tolvek::pdf_text
