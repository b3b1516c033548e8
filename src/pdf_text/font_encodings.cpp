/*
 * Turns character codes and glyph names into text. A code indexes one of three 256-entry tables; a
 * name is cut at its first dot, split at underscores, and each piece is looked up in the sorted
 * glyph table before its hexadecimal forms are tried. One piece without text empties the whole
 * result. The logging variant wraps the plain lookup and keeps the names it has reported in a set
 * that threads share under a mutex.
 */
#include "pdf_text/font_encodings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <set>

#include "base/utf8.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::pdf_text {
namespace {

// Subset fonts can name thousands of made-up glyphs; a few names say enough.
constexpr std::size_t kMaxReportedGlyphNames = 16;

bool is_hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

bool usable(std::uint32_t cp) { return cp < 0x110000 && !(cp >= 0xD800 && cp <= 0xDFFF); }

std::string component_text(std::string_view name) {
  const detail::GlyphName* begin = detail::kGlyphNames;
  const detail::GlyphName* end = begin + detail::kGlyphNameCount;
  const auto it = std::lower_bound(begin, end, name,
                                   [](const detail::GlyphName& g, std::string_view n) { return g.name < n; });
  if (it != end && it->name == name) return std::string(it->text);
  std::string out;
  // Four digits make one character, so uni00410042 gives AB. One unusable group discards the
  // groups before it too.
  if (name.size() >= 7 && name.starts_with("uni") && (name.size() - 3) % 4 == 0 && is_hex(name.substr(3))) {
    for (std::size_t i = 3; i < name.size(); i += 4) {
      std::uint32_t cp = 0;
      std::from_chars(name.data() + i, name.data() + i + 4, cp, 16);
      if (!usable(cp)) return {};
      base::append_utf8(out, cp);
    }
    return out;
  }
  // Four to six digits fit here, so u1F600 gives U+1F600.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && is_hex(name.substr(1))) {
    std::uint32_t cp = 0;
    std::from_chars(name.data() + 1, name.data() + name.size(), cp, 16);
    if (usable(cp)) base::append_utf8(out, cp);
    return out;
  }
  return {};
}

}  // namespace

char16_t base_encoding_char(BaseEncoding encoding, unsigned char code) {
  switch (encoding) {
    case BaseEncoding::WinAnsi:
      return detail::kWinAnsiEncoding[code];
    case BaseEncoding::MacRoman:
      return detail::kMacRomanEncoding[code];
    case BaseEncoding::Standard:
      break;
  }
  return detail::kStandardEncoding[code];
}

std::string encoded_glyph_text(std::string_view name) {
  std::string text = glyph_name_text(name);
  if (!text.empty() || name.empty() || name == ".notdef") return text;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> reported;
  {
    std::lock_guard lock(mutex);
    // The limit is tested before the insert, so the set stops growing at 16 names and nothing is
    // logged after that.
    if (reported.size() >= kMaxReportedGlyphNames || reported.contains(name)) return text;
    reported.emplace(name);
  }
  // The name comes from the file: only printable ASCII of it reaches the log, so that it cannot break
  // the line (the worker's report is a line of its standard error) or carry control characters.
  std::string shown;
  for (char c : name.substr(0, 64)) shown += c >= 0x21 && c <= 0x7E ? c : '?';
  TOLVEK_LOG_DIAGNOSTIC("A PDF font names a glyph without known text: {}", shown);
  return text;
}

std::string glyph_name_text(std::string_view name) {
  // A leading dot starts no suffix, which keeps .notdef whole.
  if (const auto dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string out;
  while (!name.empty()) {
    const auto us = name.find('_');
    const std::string part = component_text(name.substr(0, us));
    if (part.empty()) return {};
    out += part;
    // npos + 1 wraps to 0, so going on after the last piece would repeat it forever.
    if (us == std::string_view::npos) break;
    name = name.substr(us + 1);
  }
  return out;
}

}  // namespace tolvek::pdf_text
