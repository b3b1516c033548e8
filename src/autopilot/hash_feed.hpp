#pragma once
// How texts and numbers are fed to the hashes that key the autopilot's caches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/siphash.hpp"

namespace tolvek::autopilot {

// Texts end with a 0xFF byte, which UTF-8 never holds, so that neighbouring texts cannot run together.
inline void feed_text(base::SipHasher& h, std::string_view text) {
  h.write(text);
  h.write(std::string_view("\xff", 1));
}

// Eight bytes, the least significant first.
inline void feed_number(base::SipHasher& h, std::uint64_t n) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
  h.write(std::string_view(reinterpret_cast<const char*>(bytes), 8));
}

inline void feed_optional(base::SipHasher& h, const std::optional<std::string>& text) {
  feed_number(h, text ? 1 : 0);
  if (text) feed_text(h, *text);
}

}  // namespace tolvek::autopilot
