#pragma once
// Hexadecimal text of bytes: lower-case on output, either case on input.

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::base {

std::string hex_encode(ByteView bytes);

// Strict: an even number of hexadecimal digits (either case) and nothing else.
Result<Bytes> hex_decode(std::string_view text);

// The value of one hexadecimal digit, or nothing.
constexpr std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace tolvek::base
