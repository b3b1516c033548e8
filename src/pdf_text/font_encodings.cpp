#include "pdf_text/font_encodings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/utf8.hpp"

namespace tolvek::pdf_text {
namespace {

bool is_hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

bool usable(std::uint32_t cp) { return cp < 0x110000 && !(cp >= 0xD800 && cp <= 0xDFFF); }

std::string component_text(std::string_view name) {
  const auto& table = detail::kGlyphNames;
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const detail::GlyphName& g, std::string_view n) { return g.name < n; });
  std::string out;
  if (it != table.end() && it->name == name) {
    base::append_utf8(out, it->code);
    return out;
  }
  if (name.size() >= 7 && name.starts_with("uni") && (name.size() - 3) % 4 == 0 && is_hex(name.substr(3))) {
    for (std::size_t i = 3; i < name.size(); i += 4) {
      std::uint32_t cp = 0;
      std::from_chars(name.data() + i, name.data() + i + 4, cp, 16);
      if (!usable(cp)) return {};
      base::append_utf8(out, cp);
    }
    return out;
  }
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

std::string glyph_name_text(std::string_view name) {
  if (const auto dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string out;
  while (!name.empty()) {
    const auto us = name.find('_');
    const std::string part = component_text(name.substr(0, us));
    if (part.empty()) return {};
    out += part;
    if (us == std::string_view::npos) break;
    name = name.substr(us + 1);
  }
  return out;
}

}  // namespace tolvek::pdf_text
