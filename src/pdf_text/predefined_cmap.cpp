/*
 * Works out from a predefined CJK CMap name how its codes are cut and which encoding gives their
 * text, and writes CMap streams from that. The descriptor feeds two paths: encoding_cmap_text
 * turns its ranges into an encoding CMap, while strings are cut into codes by the same ranges,
 * decoded one by one in bfchar_lines and wrapped by to_unicode_cmap_text. Codes stay raw byte
 * strings until they are written as hex. Both paths must use the same descriptor, or the two
 * streams disagree about where a code ends.
 */
#include "pdf_text/predefined_cmap.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tolvek::pdf_text {
namespace {

CodeSpaceRange range1(std::uint8_t lo, std::uint8_t hi) {
  CodeSpaceRange r;
  r.bytes = 1;
  r.low[0] = lo;
  r.high[0] = hi;
  return r;
}

// Bounds are stored first byte first, as they stand in a string: 0x8140 becomes 81, 40. The two
// unused places are zero.
CodeSpaceRange range2(std::uint16_t lo, std::uint16_t hi) {
  CodeSpaceRange r;
  r.bytes = 2;
  r.low = {static_cast<std::uint8_t>(lo >> 8), static_cast<std::uint8_t>(lo & 0xFF), 0, 0};
  r.high = {static_cast<std::uint8_t>(hi >> 8), static_cast<std::uint8_t>(hi & 0xFF), 0, 0};
  return r;
}

CodeSpaceRange range4(std::uint32_t lo, std::uint32_t hi) {
  CodeSpaceRange r;
  r.bytes = 4;
  for (int i = 0; i < 4; ++i) {
    r.low[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(lo >> (24 - 8 * i));
    r.high[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi >> (24 - 8 * i));
  }
  return r;
}

enum class Table { DoubleByte, Euc, Uhc, ShiftJis, Gb18030, Ucs2, Utf16 };

// The first byte, or the first two, must settle a code's length, so the ranges of a table do not
// overlap. In ShiftJis the single bytes A0 to DF sit between the lead bytes 81 to 9F and E0 to FC.
// In Gb18030 a lead byte 81 starts either length, and the second byte decides: 40 or more means
// two bytes, 30 to 39 means four. Utf16 leaves D800 to DFFF out of its two-byte ranges, so a
// surrogate pair is one four-byte code.
std::vector<CodeSpaceRange> table_ranges(Table t) {
  switch (t) {
    case Table::DoubleByte: return {range1(0x00, 0x80), range2(0x8140, 0xFEFE)};
    case Table::Euc: return {range1(0x00, 0x80), range2(0xA1A1, 0xFEFE)};
    case Table::Uhc: return {range1(0x00, 0x80), range2(0x8141, 0xFEFE)};
    case Table::ShiftJis:
      return {range1(0x00, 0x80), range1(0xA0, 0xDF), range2(0x8140, 0x9FFC), range2(0xE040, 0xFCFC)};
    case Table::Gb18030: return {range1(0x00, 0x80), range2(0x8140, 0xFEFE), range4(0x81308130, 0xFE39FE39)};
    case Table::Ucs2: return {range2(0x0000, 0xFFFF)};
    case Table::Utf16: return {range2(0x0000, 0xD7FF), range4(0xD800DC00, 0xDBFFDFFF), range2(0xE000, 0xFFFF)};
  }
  return {};
}

struct KnownName {
  std::string_view base;
  Table table;
  std::string_view encoding;
};

// Names are stored without "-H" or "-V" and compared whole, which is why "KSCms-UHC-HW" needs its
// own entry beside "KSCms-UHC". The third field is a label for icu_converter, not an ICU name.
constexpr std::array<KnownName, 25> kKnownNames = {{
    {"B5", Table::DoubleByte, "Big5"},         {"B5pc", Table::DoubleByte, "Big5"},
    {"ETen-B5", Table::DoubleByte, "Big5"},    {"ETenms-B5", Table::DoubleByte, "Big5"},
    {"HKscs-B5", Table::DoubleByte, "Big5"},   {"HKdla-B5", Table::DoubleByte, "Big5"},
    {"HKdlb-B5", Table::DoubleByte, "Big5"},   {"HKgccs-B5", Table::DoubleByte, "Big5"},
    {"HKm314-B5", Table::DoubleByte, "Big5"},  {"HKm471-B5", Table::DoubleByte, "Big5"},
    {"GB-EUC", Table::Euc, "GBK"},             {"GBpc-EUC", Table::Euc, "GBK"},
    {"GBK-EUC", Table::DoubleByte, "GBK"},     {"GBKp-EUC", Table::DoubleByte, "GBK"},
    {"GBK2K", Table::Gb18030, "gb18030"},      {"KSC-EUC", Table::Euc, "EUC-KR"},
    {"KSCpc-EUC", Table::Euc, "EUC-KR"},       {"KSCms-UHC", Table::Uhc, "EUC-KR"},
    {"KSCms-UHC-HW", Table::Uhc, "EUC-KR"},    {"83pv-RKSJ", Table::ShiftJis, "Shift_JIS"},
    {"90ms-RKSJ", Table::ShiftJis, "Shift_JIS"}, {"90msp-RKSJ", Table::ShiftJis, "Shift_JIS"},
    {"90pv-RKSJ", Table::ShiftJis, "Shift_JIS"}, {"Add-RKSJ", Table::ShiftJis, "Shift_JIS"},
    {"Ext-RKSJ", Table::ShiftJis, "Shift_JIS"},
}};

// ICU converters closest to the WHATWG decoders of these labels.
const char* icu_converter(std::string_view label) {
  if (label == "Big5") return "Big5-HKSCS";
  if (label == "GBK" || label == "gb18030") return "gb18030";
  // Plain EUC-KR has no two-byte codes with a lead byte below A1, but Table::Uhc starts at 8141,
  // so the wider windows-949 is needed to decode those.
  if (label == "EUC-KR") return "windows-949";
  if (label == "Shift_JIS") return "windows-31j";
  if (label == "UTF-16BE") return "UTF-16BE";
  return nullptr;
}

}  // namespace

std::optional<PredefinedCMap> predefined_cmap_descriptor(std::string_view name) {
  // Three characters is the least that leaves a base name once the two-character suffix is cut
  // off.
  if (name.size() < 3 || !(name.ends_with("-H") || name.ends_with("-V"))) return std::nullopt;
  const std::string_view base = name.substr(0, name.size() - 2);
  const bool vertical = name.ends_with("-V");
  for (const auto& known : kKnownNames) {
    if (known.base == base) return PredefinedCMap{table_ranges(known.table), known.encoding, false, vertical};
  }
  // The marker may stand anywhere in the base, so "UniJIS-UCS2-HW-H" is recognised too. A "Uni"
  // name with neither marker, such as a UTF-8 one, gives nothing.
  if (base.starts_with("Uni")) {
    if (base.find("-UCS2") != std::string_view::npos) {
      return PredefinedCMap{table_ranges(Table::Ucs2), "UTF-16BE", true, vertical};
    }
    if (base.find("-UTF16") != std::string_view::npos) {
      return PredefinedCMap{table_ranges(Table::Utf16), "UTF-16BE", true, vertical};
    }
  }
  return std::nullopt;
}

std::optional<std::string> decode_legacy_strict(std::string_view encoding, std::string_view bytes) {
  const char* name = icu_converter(encoding);
  if (name == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name, &status), ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU's default callback would put a replacement character in place of bad bytes; the stop
  // callback makes them an error, which the strict contract needs.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Sized for two UTF-16 units per input byte and a little more. If a result still did not fit,
  // ICU would report an overflow, which counts as a failure below, so the text is never cut short.
  std::u16string units(bytes.size() * 2 + 4, u'\0');
  const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(n));
  // Surrogates must come in pairs: D83D DE00 passes, and the extra step over DE00 keeps the next
  // branch from taking it for a stray low half. D83D alone gives nothing.
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return utf16_to_utf8(units);
}

std::string utf16be_bytes(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  auto push = [&out](char16_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  // next_scalar_lossy takes the index by reference and moves it on; the loop has no other step.
  while (i < text.size()) {
    char32_t c = base::next_scalar_lossy(text, i);
    if (c >= 0x10000) {
      // U+1F600 leaves F600 here: its upper ten bits, 3D, give D83D and its lower ten, 200, give
      // DE00, so the bytes are D8 3D DE 00.
      c -= 0x10000;
      push(static_cast<char16_t>(0xD800 + (c >> 10)));
      push(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      push(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string hex_upper_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Where char is signed, a byte such as 81 would be negative and index outside the digits,
    // hence the cast.
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// For Shift_JIS the code 82 A0 gives "<82A0> <3042>".
std::optional<std::string> cmap_bfchar_line(const PredefinedCMap& cmap, std::string_view code) {
  auto text = decode_legacy_strict(cmap.encoding, code);
  if (!text || text->empty()) return std::nullopt;
  return fmt::format("<{}> <{}>", hex_upper_bytes(code), hex_upper_bytes(utf16be_bytes(*text)));
}

std::vector<std::string> distinct_cmap_codes(const std::vector<std::string>& strings,
                                             const std::vector<CodeSpaceRange>& ranges) {
  std::set<std::string> codes;  // std::string compares as unsigned bytes, a prefix first
  for (const auto& s : strings) {
    for (auto& code : split_cmap_codes(ranges, s)) codes.insert(std::move(code));
  }
  return {codes.begin(), codes.end()};
}

std::vector<std::string> string_character_codes(const PredefinedCMap& cmap, const std::vector<std::string>& strings) {
  std::vector<std::string> codes;
  for (const auto& s : strings) {
    for (auto& code : split_cmap_codes(cmap.ranges, s)) codes.push_back(std::move(code));
  }
  return codes;
}

// A code without text leaves no gap, so lines and codes need not match up by index.
std::vector<std::string> bfchar_lines(const PredefinedCMap& cmap, const std::vector<std::string>& codes) {
  std::vector<std::string> lines;
  for (const auto& code : codes) {
    if (auto line = cmap_bfchar_line(cmap, code)) lines.push_back(std::move(*line));
  }
  return lines;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> one_byte_code_ranges(const std::vector<CodeSpaceRange>& ranges) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& r : ranges) {
    if (r.bytes == 1) out.emplace_back(r.low[0], r.high[0]);
  }
  return out;
}

// The bounds serve directly as CIDs because encoding_cmap_text maps each code to its own numeric
// value. The Unicode tables have no one-byte codes to go by, so their half-width characters are
// listed: ASCII, and U+FF61 to U+FF9F, the half-width katakana block.
std::vector<std::pair<std::uint32_t, std::uint32_t>> half_width_ranges(const PredefinedCMap& cmap) {
  if (cmap.unicode_table) return {{0, 127}, {65377, 65439}};
  return one_byte_code_ranges(cmap.ranges);
}

std::string encoding_cmap_text(const PredefinedCMap& cmap) {
  std::vector<std::string> lines;
  // A set, so that several ranges of one length yield one CID range: ShiftJis has four ranges but
  // only the lengths 1 and 2.
  std::set<std::uint8_t> lengths;
  for (const auto& r : cmap.ranges) {
    lengths.insert(r.bytes);
    if (r.bytes == 2) {
      // The counter is wider than a byte because the last first byte can be FF, where a byte
      // counter would wrap to 0 and never end. The range 8140 to FEFE becomes "<8140> <81FE>",
      // "<8240> <82FE>" and so on, 126 lines.
      for (unsigned b = r.low[0]; b <= r.high[0]; ++b) {
        const char lo[2] = {static_cast<char>(b), static_cast<char>(r.low[1])};
        const char hi[2] = {static_cast<char>(b), static_cast<char>(r.high[1])};
        lines.push_back(fmt::format("<{}> <{}>", hex_upper_bytes({lo, 2}), hex_upper_bytes({hi, 2})));
      }
    } else {
      const std::string_view lo(reinterpret_cast<const char*>(r.low.data()), r.bytes);
      const std::string_view hi(reinterpret_cast<const char*>(r.high.data()), r.bytes);
      lines.push_back(fmt::format("<{}> <{}>", hex_upper_bytes(lo), hex_upper_bytes(hi)));
    }
  }
  std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
  if (cmap.vertical) text += "/WMode 1 def\n";
  // The count comes from the lines after splitting, not from cmap.ranges, since it must equal the
  // number of entries that follow.
  text += fmt::format("{} begincodespacerange\n", lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n";
    text += lines[i];
  }
  text += fmt::format("\nendcodespacerange\n{} begincidrange\n", lengths.size());
  // Two hex digits per byte: length 2 writes "<0000> <FFFF> 0", so code 8140 gets CID 33088.
  for (std::uint8_t n : lengths) {
    text += fmt::format("<{}> <{}> 0\n", std::string(2 * n, '0'), std::string(2 * n, 'F'));
  }
  text += "endcidrange\nendcmap end end\n";
  return text;
}

std::string to_unicode_cmap_text(const std::vector<std::string>& lines) {
  std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
  // 250 lines make blocks of 100, 100 and 50, each with its own count. Without lines no block is
  // written, only the frame.
  for (std::size_t start = 0; start < lines.size(); start += 100) {
    const std::size_t end = std::min(lines.size(), start + 100);
    text += fmt::format("{} beginbfchar\n", end - start);
    for (std::size_t i = start; i < end; ++i) {
      if (i != start) text += "\n";
      text += lines[i];
    }
    text += "\nendbfchar\n";
  }
  text += "endcmap end end\n";
  return text;
}

}  // namespace tolvek::pdf_text
