/*
 * Decodes percent-escapes in one pass over the bytes, with strict and lossy UTF-8 handling layered
 * on top. Form parsing splits the raw text first and decodes each name and value last, so an
 * escaped "&" or "=" never splits anything.
 */
#include "base/percent.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace tolvek::base {

std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as it stands. Decoded bytes
    // are not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hex_digit_value(text[i + 1]);
      const auto low = hex_digit_value(text[i + 2]);
      if (high && low) {
        out.push_back(static_cast<char>((*high << 4) | *low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Result<std::string> percent_decode_utf8(std::string_view text) {
  std::string bytes = percent_decode_bytes(text);
  TRY(validate_utf8(bytes));
  return bytes;
}

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode_bytes(text)); }

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string piece(query.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    // Done before decoding, so that an escaped plus, "%2B", still comes out as "+".
    for (char& c : piece) {
      if (c == '+') c = ' ';
    }
    const std::size_t eq = piece.find('=');
    std::string_view name = piece;
    std::string_view value;
    if (eq != std::string::npos) {
      name = std::string_view(piece).substr(0, eq);
      value = std::string_view(piece).substr(eq + 1);
    }
    pairs.emplace_back(percent_decode_lossy(name), percent_decode_lossy(value));
  }
  return pairs;
}

}  // namespace tolvek::base
