/*
 * Turns bytes into hexadecimal text and back, two digits a byte with the high half first. Decoding
 * stops at the first bad digit and names its index in the text. Empty input gives empty output
 * both ways.
 */
#include "base/hex.hpp"

#include <fmt/format.h>

namespace tolvek::base {

std::string hex_encode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

Result<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(fmt::format("odd number of hexadecimal digits: {}", text.size()));
  Bytes bytes(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = hex_digit_value(text[i]);
    const auto low = hex_digit_value(text[i + 1]);
    if (!high || !low) {
      const std::size_t at = high ? i + 1 : i;
      return fail(fmt::format("invalid hexadecimal digit at index {}", at));
    }
    // "4f" gives 4 << 4 | 15 = 79.
    bytes[i / 2] = static_cast<std::uint8_t>((*high << 4) | *low);
  }
  return bytes;
}

}  // namespace tolvek::base
