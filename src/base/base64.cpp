/*
 * Converts bytes to base64 text and back, in the standard alphabet with padding and the URL-safe
 * alphabet without. One encoder and one decoder serve both forms and take the alphabet or its
 * reverse table as an argument. The public decoders deal with "=" first, so the shared decoder
 * sees only the characters that carry data. Decoding is strict: white space, a character of the
 * other alphabet or stray trailing bits fail.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace tolvek::base {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its position in the alphabet, or to -1 when it is not in it. The index is cast
// to unsigned char because a plain char may be negative.
constexpr std::array<std::int8_t, 256> reverse_table(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlSafeReverse = reverse_table(kUrlSafe);

std::string encode(ByteView bytes, const char* alphabet, bool pad) {
  std::string text;
  // Exact for padded text: 4 bytes need (4 + 2) / 3 * 4 = 8 characters. Unpadded text may need
  // fewer.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "Man" is 77, 97, 110, which splits into 19, 22, 5, 46
    // and gives "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text.push_back(alphabet[(v >> 18) & 63]);
    text.push_back(alphabet[(v >> 12) & 63]);
    text.push_back(alphabet[(v >> 6) & 63]);
    text.push_back(alphabet[v & 63]);
  }
  // One byte left gives two characters and two bytes give three, with zero bits filling the last
  // one: "M" becomes "TQ", or "TQ==" when padded.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    text.push_back(alphabet[(v >> 18) & 63]);
    text.push_back(alphabet[(v >> 12) & 63]);
    if (pad) text.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text.push_back(alphabet[(v >> 18) & 63]);
    text.push_back(alphabet[(v >> 12) & 63]);
    text.push_back(alphabet[(v >> 6) & 63]);
    if (pad) text.push_back('=');
  }
  return text;
}

// Decodes `text`, which holds no padding, with the given reverse table.
Result<Bytes> decode_unpadded(std::string_view text, const std::array<std::int8_t, 256>& table) {
  // A single character left over carries 6 bits, too few for a byte, so no encoder produces this
  // length.
  if (text.size() % 4 == 1) return fail("invalid base64 length");
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  // Holds only the bits not yet written out. For "TWE" the first two characters give 1238 in 12
  // bits: 77 is written and 6 stays in 4 bits. "E" makes that 388 in 10 bits: 97 is written and 0
  // remains. "TWF" would leave 1 and is rejected.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return fail(fmt::format("invalid base64 character at offset {}", i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits (2 or 4) belong to no byte: a canonical encoder leaves them zero.
  if (acc != 0) return fail(fmt::format("invalid last base64 character at offset {}", text.size() - 1));
  return bytes;
}

}  // namespace

std::string base64_encode(ByteView bytes) { return encode(bytes, kStandard, true); }

std::string base64url_encode(ByteView bytes) { return encode(bytes, kUrlSafe, false); }

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64 length");
  // At most two signs are taken as padding. A third stays in the body and fails the check below:
  // "T===" is rejected at offset 1.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '=') return fail(fmt::format("invalid base64 padding at offset {}", i));
  }
  return decode_unpadded(body, kStandardReverse);
}

Result<Bytes> base64url_decode(std::string_view text) {
  // This form takes no padding: "TQ" decodes to one byte, while "TQ==" fails at offset 2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') return fail(fmt::format("invalid base64 padding at offset {}", i));
  }
  return decode_unpadded(text, kUrlSafeReverse);
}

}  // namespace tolvek::base
