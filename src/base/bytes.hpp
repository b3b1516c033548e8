#pragma once
// Byte buffers shared by the encoders, hashes and the random source.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string to_string(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tolvek::base
