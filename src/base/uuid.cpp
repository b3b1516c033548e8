/*
 * Converts 16-byte ids to text and back and makes new random ones. parse_uuid picks a reader by
 * the length of the text alone, deals with the wrapping of the braced and urn forms, and has
 * parse_hyphenated_at read the 36 characters inside. Neither digit reader checks the length
 * itself, so both rely on the caller having done so. Error positions count from 1 in the text the
 * caller passed.
 */
#include "base/uuid.hpp"

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace tolvek::base {
namespace {

constexpr std::string_view kPrefix = "UUID parsing failed: ";

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string describe(char c) {
  // Through unsigned char, a byte above 0x7f cannot turn negative where char is signed; it is
  // shown in hex.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("`{}`", c);
  return fmt::format("byte 0x{:02x}", u);
}

// Reads the hyphenated form starting at `offset` within `text` (offset counts for error positions).
Result<Uuid> parse_hyphenated_at(std::string_view text, std::size_t offset) {
  const std::string_view body = text.substr(offset);
  Uuid uuid;
  // Counts digits apart from characters, since a hyphen takes a place in the text but none in the
  // bytes. 36 characters less 4 hyphens leave 32 digits, so nibble / 2 stays within 0 to 15 only
  // for a body of exactly 36.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_hyphen_position(i)) {
      if (c != '-') {
        return fail(fmt::format("{}invalid group: expected `-` at {}, found {}", kPrefix, offset + i + 1, describe(c)));
      }
      continue;
    }
    const auto v = hex_digit_value(c);
    if (!v) {
      return fail(fmt::format("{}invalid character: expected [0-9a-fA-F-], found {} at {}", kPrefix, describe(c),
                              offset + i + 1));
    }
    if (nibble % 2 == 0) {
      // The high digit assigns and the low one is or-ed in: `a7` gives 0xa0, then 0xa7.
      uuid.bytes[nibble / 2] = static_cast<std::uint8_t>(*v << 4);
    } else {
      uuid.bytes[nibble / 2] |= static_cast<std::uint8_t>(*v);
    }
    ++nibble;
  }
  return uuid;
}

Result<Uuid> parse_simple(std::string_view text) {
  Uuid uuid;
  for (std::size_t i = 0; i < 32; ++i) {
    const auto v = hex_digit_value(text[i]);
    if (!v) {
      return fail(fmt::format("{}invalid character: expected [0-9a-fA-F], found {} at {}", kPrefix, describe(text[i]),
                              i + 1));
    }
    if (i % 2 == 0) {
      uuid.bytes[i / 2] = static_cast<std::uint8_t>(*v << 4);
    } else {
      uuid.bytes[i / 2] |= static_cast<std::uint8_t>(*v);
    }
  }
  return uuid;
}

// Only `a` is folded, so `b` must be given in lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

Result<Uuid> new_uuid_v4() {
  Uuid uuid;
  TRY(fill_random(uuid.bytes));
  // The masks keep the random low 4 bits of byte 6 and low 6 bits of byte 8: 0xff becomes 0x4f
  // here and 0xbf below.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return uuid;
}

Result<std::string> new_uuid_v4_string() {
  auto uuid = TRY(new_uuid_v4());
  return to_string(uuid);
}

Result<Uuid> parse_uuid_hyphenated(std::string_view text) {
  if (text.size() != 36) {
    return fail(fmt::format("{}invalid length: expected 36, found {}", kPrefix, text.size()));
  }
  return parse_hyphenated_at(text, 0);
}

Result<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_simple(text);
    case 36:
      return parse_hyphenated_at(text, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return fail(fmt::format("{}invalid braces: expected `{{` and `}}` around the hyphenated form", kPrefix));
      }
      // Cutting the closing brace and skipping the opening one leaves 36 characters; the offset of
      // 1 keeps error positions counted from the brace.
      return parse_hyphenated_at(text.substr(0, 37), 1);
    case 45:
      if (!equals_ignoring_ascii_case(text.substr(0, 9), "urn:uuid:")) {
        return fail(fmt::format("{}invalid prefix: expected `urn:uuid:`", kPrefix));
      }
      return parse_hyphenated_at(text, 9);
    default:
      return fail(fmt::format("{}invalid length: expected length 32, 36, 38 or 45, found {}", kPrefix, text.size()));
  }
}

std::string to_string(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[uuid.bytes[i] >> 4]);
    text.push_back(kDigits[uuid.bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace tolvek::base
