#pragma once
// Byte scanning shared by the JSON reader and writer: the eight-at-a-time search for the bytes a
// string needs to look at, and the check of one UTF-8 sequence. Internal to the json folder.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvek::json::scan {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Flags (in the high bit of each byte) the bytes that are '"', '\\', below 0x20 or above 0x7F. Only
// the lowest flag is exact (borrows can flag bytes above it), which is all the scanners use.
inline std::uint64_t special_mask(std::uint64_t v) {
  auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\')) | ((v - ones * 0x20) & ~v & highs) | (v & highs);
}

// Moves `p` over plain ASCII (no quote, backslash or control byte), eight bytes at a time; stops at
// the first byte that needs a look, or fewer than eight bytes before `end`.
inline const char* skip_plain(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (std::uint64_t mask = special_mask(word)) return p + (std::countr_zero(mask) >> 3);
    p += 8;
  }
  return p;
}

// Whether the `size` bytes at `p` are valid UTF-8 (the same rules as below), checked many bytes at a
// time with the widest vector instructions the processor has.
bool valid_utf8(const char* p, std::size_t size);

// The length (2 to 4) of the well-formed UTF-8 sequence at `p`, whose first byte is >= 0x80 and
// which has `left` bytes up to the end of the text; 0 when it is not one (overlong forms,
// surrogates and code points above U+10FFFF included).
inline std::size_t utf8_sequence_length(const char* p, std::ptrdiff_t left) {
  auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p[k]); };
  auto cont = [&](std::ptrdiff_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  const unsigned char b0 = b(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const unsigned char b1 = b(1);
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned char b1 = b(1);
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

// Whether [p, end) is plain ASCII and well-formed UTF-8 sequences only, one byte or sequence at a
// time (for a few bytes, where a call to valid_utf8 would cost more than the check).
inline bool valid_utf8_short(const char* p, const char* end) {
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end - p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// The end of the bytes at `p` that a JSON string holds as they are: plain ASCII and well-formed
// UTF-8 sequences. Stops at a quote, a backslash, a control byte, a byte that starts no well-formed
// sequence, or the end. A sequence may end past `stop` (it is checked against `end`).
inline const char* skip_verbatim(const char* p, const char* stop, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (stop - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i specials = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(specials));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned limit = special ? static_cast<unsigned>(std::countr_zero(special)) : 16;
    // Each sequence before the first special byte (its continuation bytes are never special).
    unsigned at = 0;
    unsigned pending = high & ((1u << limit) - 1);
    while (pending != 0) {
      at = static_cast<unsigned>(std::countr_zero(pending));
      const std::size_t n = utf8_sequence_length(p + at, end - (p + at));
      if (n == 0) return p + at;
      at += static_cast<unsigned>(n);
      pending = at >= 16 ? 0 : pending & ~((1u << at) - 1);
    }
    if (special) return p + limit;
    p += at > 16 ? at : 16;
  }
#endif
  for (;;) {
    p = skip_plain(p, stop);
    if (p >= stop) return p;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end - p);
    if (n == 0) return p;
    p += n;
  }
}

}  // namespace tolvek::json::scan
