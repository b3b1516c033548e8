#pragma once
// UUIDs: version-4 generation from the system's random source, parsing, canonical text.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// 16 random bytes with the version nibble set to 4 and the RFC 4122 variant bits; fails only when the
// random source does.
Result<Uuid> new_uuid_v4();

// Any standard text form, hexadecimal digits in either case, chosen by length: 32 digits; 36
// hyphenated (8-4-4-4-12); 38 hyphenated in braces; 45 "urn:uuid:" (prefix in any case) + hyphenated.
// Nothing is trimmed. Errors begin "UUID parsing failed: ".
Result<Uuid> parse_uuid(std::string_view text);

// Only the 36-character hyphenated form, either case.
Result<Uuid> parse_uuid_hyphenated(std::string_view text);

// The canonical text: 36 characters, hyphenated, lower case.
std::string to_string(const Uuid& uuid);

// The canonical text of a new version-4 UUID.
Result<std::string> new_uuid_v4_string();

}  // namespace tolvek::base

template <>
struct std::hash<tolvek::base::Uuid> {
  std::size_t operator()(const tolvek::base::Uuid& uuid) const noexcept {
    std::size_t h = 0;
    for (std::uint8_t b : uuid.bytes) h = h * 131 + b;
    return h;
  }
};
