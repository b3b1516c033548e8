#pragma once
// The predefined CJK CMaps that the font repair recognises, and the small pure operations that
// build the CMap streams it writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_text/cmap.hpp"

namespace tolvek::pdf_text {

struct PredefinedCMap {
  std::vector<CodeSpaceRange> ranges;
  std::string_view encoding;  // the legacy text encoding (WHATWG label)
  bool unicode_table = false;  // the two "Uni" tables, which have no one-byte ranges
  bool vertical = false;       // a "-V" name: vertical writing
};

// The descriptor of a recognised name ("90ms-RKSJ-H", "UniGB-UTF16-V", ...), or nothing.
std::optional<PredefinedCMap> predefined_cmap_descriptor(std::string_view name);

// The bytes decoded strictly with a WHATWG-labelled legacy encoding: no byte-order-mark handling,
// no replacement characters; nothing when malformed or unmappable.
std::optional<std::string> decode_legacy_strict(std::string_view encoding, std::string_view bytes);

std::string utf16be_bytes(std::string_view utf8_text);
std::string hex_upper_bytes(std::string_view bytes);

// "<CODE> <UTF16BE>" for one code, or nothing when the code does not decode or decodes to nothing.
std::optional<std::string> cmap_bfchar_line(const PredefinedCMap& cmap, std::string_view code);

// Every code of every string, each once, in ascending byte order (a prefix sorts first).
std::vector<std::string> distinct_cmap_codes(const std::vector<std::string>& strings,
                                             const std::vector<CodeSpaceRange>& ranges);

// All codes of the strings in order, duplicates kept.
std::vector<std::string> string_character_codes(const PredefinedCMap& cmap, const std::vector<std::string>& strings);

// The lines of the codes that decode, in order.
std::vector<std::string> bfchar_lines(const PredefinedCMap& cmap, const std::vector<std::string>& codes);

// Low and high bound of every one-byte range, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> one_byte_code_ranges(const std::vector<CodeSpaceRange>& ranges);

// The ranges whose CIDs get half-width glyph widths in the repaired descendant font.
std::vector<std::pair<std::uint32_t, std::uint32_t>> half_width_ranges(const PredefinedCMap& cmap);

// The encoding CMap written in place of the name. Code space bounds are written at their own
// byte length (split into one line per first byte for two-byte ranges), and each code length
// gets a CID range that maps a code to its numeric value, which is how a CMap reader that cuts
// codes by their byte length (ours) finds the predefined CMap's codes. A "-V" CMap also says
// that it writes vertically.
std::string encoding_cmap_text(const PredefinedCMap& cmap);

// The ToUnicode CMap: the lines in bfchar blocks of at most 100.
std::string to_unicode_cmap_text(const std::vector<std::string>& lines);

}  // namespace tolvek::pdf_text
