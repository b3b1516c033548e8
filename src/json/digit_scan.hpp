#pragma once
// Digit scanning for the JSON number reader: eight ASCII digits at a time in one 64-bit word, and
// the 128-bit product that turns digits and a power of ten into the nearest double. Internal to the
// json folder. The words are read little-endian (the first byte lowest), as on every target built.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/double_tables.hpp"

namespace tolvek::json::digits {

inline constexpr std::uint64_t zeros = 0x3030303030303030ULL;

inline constexpr auto powers_of_ten = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (auto& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// For a word with '0' already subtracted from each byte (xor with `zeros`): flags each byte that
// was not an ASCII digit (a bit set in it), without carries between bytes.
inline std::uint64_t non_digits(std::uint64_t t) {
  return (t & 0xF0F0F0F0F0F0F0F0ULL) | (((t & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL);
}

// The number spelled by eight digit values, one per byte, the first in the lowest byte.
inline std::uint64_t eight(std::uint64_t t) {
  t = t * 10 + (t >> 8);
  return (((t & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((t >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
}

// Appends the digits at `p` to `value` (modulo 2^64) and returns their end. Reads whole words
// only, so at least 24 bytes must follow `p`; after 24 digits it stops whether more follow or not
// (the caller takes such a count as too long).
inline const char* append_word_digits(const char* p, std::uint64_t& value) {
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t t = load8(p) ^ zeros;
    const std::uint64_t flags = non_digits(t);
    if (flags == 0) {
      value = value * 100000000 + eight(t);
      p += 8;
      continue;
    }
    const int n = std::countr_zero(flags) >> 3;
    // The n digits moved to the top bytes, the zero bytes below them reading as leading zeros (in
    // two shifts, so that no digits at all shift the word out entirely).
    value = value * powers_of_ten[static_cast<unsigned>(n)] + eight((t << (56 - 8 * n)) << 8);
    return p + n;
  }
  return p;
}

// How many of the 32 bytes at `p` in a row may belong to a number: digits, '+', '-', '.', 'e' and
// 'E' (and '/', which no number holds, so that the test is one range; a reader that goes by this
// count finds the number's own end elsewhere and compares).
inline unsigned number_length(const char* p) {
#if defined(__SSE2__)
  auto mask = [](const char* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i range = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('+' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
    const __m128i letter = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(comma, range), letter)));
  };
  return static_cast<unsigned>(std::countr_one(mask(p) | (mask(p + 16) << 16)));
#else
  unsigned n = 0;
  for (; n < 32; ++n) {
    const char c = p[n];
    if (!((c >= '+' && c <= '9' && c != ',') || c == 'e' || c == 'E')) break;
  }
  return n;
#endif
}

// w * 10^q (w != 0, every digit of the text) as the nearest double, with q in the table's range:
// the product of w and 5^q to 128 bits gives the significand with its rounding bit. False when the
// bits below could still carry into it, or the result is not a normal double.
inline bool nearest_double(std::uint64_t w, int q, double& out) {
  const int lz = std::countl_zero(w);
  w <<= lz;
  const tables::Wide& power = tables::kFive[q - tables::kFiveMin];
  const unsigned __int128 first = static_cast<unsigned __int128>(w) * power.high;
  std::uint64_t high = static_cast<std::uint64_t>(first >> 64);
  std::uint64_t low = static_cast<std::uint64_t>(first);
  if ((high & 0x1FF) == 0x1FF) {
    // The nine bits below the rounding bit are all ones: the low half of the power may carry.
    const std::uint64_t second = static_cast<std::uint64_t>((static_cast<unsigned __int128>(w) * power.low) >> 64);
    low += second;
    if (second > low) ++high;
    if ((high & 0x1FF) == 0x1FF && low == ~std::uint64_t{0}) return false;
  }
  const int upper = static_cast<int>(high >> 63);
  std::uint64_t significand = high >> (upper + 9);
  // floor(q * log2(10)) + 63, plus the exponent bias.
  int biased = (((152170 + 65536) * q) >> 16) + 63 + upper - lz + 1023;
  if (biased <= 0 || biased >= 0x7FE) return false;
  // An exact halfway point (only possible for small powers) rounds to even.
  if (low <= 1 && q >= -4 && q <= 23 && (significand & 3) == 1 && (significand << (upper + 9)) == high) {
    significand &= ~std::uint64_t{1};
  }
  significand += significand & 1;
  significand >>= 1;
  if (significand >= (std::uint64_t{2} << 52)) {
    significand = std::uint64_t{1} << 52;
    ++biased;
  }
  significand &= ~(std::uint64_t{1} << 52);
  out = std::bit_cast<double>(significand | (static_cast<std::uint64_t>(biased) << 52));
  return true;
}

}  // namespace tolvek::json::digits
