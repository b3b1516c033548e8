#pragma once
// Tables of powers of ten and five for the exact double conversions of the JSON reader and writer.
// Internal to the json folder; tests/json checks every entry against its definition.

#include <cstdint>

namespace tolvek::json::tables {

struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};

// For k in [-324, 292] at index k + 324: 10^-k = beta * 2^r with 2^125 <= beta < 2^126, and
// g = floor(beta) + 1 split into its high and low 63 bits (the shortest-digits search).
inline constexpr int kTenMin = -324;
inline constexpr int kTenMax = 292;
extern const Wide kTenInverse[kTenMax - kTenMin + 1];

// For q in [-342, 308] at index q + 342: 5^q * 2^s for the s that puts it in [2^127, 2^128), rounded
// down, except for q in [-27, -1], where it is rounded down and then one added (the
// decimal-to-double conversion).
inline constexpr int kFiveMin = -342;
inline constexpr int kFiveMax = 308;
extern const Wide kFive[kFiveMax - kFiveMin + 1];

}  // namespace tolvek::json::tables
