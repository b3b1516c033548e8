/*
 * Decodes multi-byte sequences to their code points in a single pass and stops at the first bad
 * one; empty text passes.
 */
#pragma once
// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstdint>
#include <string_view>

namespace tolvek::diagnostics::detail {

inline bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all fit: a text ending in E2 82 has 2 bytes
    // left and needs 3, so p[2] is not read.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace tolvek::diagnostics::detail
