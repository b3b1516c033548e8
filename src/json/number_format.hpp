#pragma once
// Number spellings shared by every JSON writer and by the value descriptions of read errors, so that
// text written directly and text written from a parsed value are byte-identical.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvek::json {

// Appends the shortest decimal that reads back to `value` (finite values only): whole values keep
// ".0" (1280.0, 0.0, -0.0), magnitudes in [1e-5, 1e16) are positional, others are written as the
// significant digits with a point after the first (none for one digit), "e", a sign and the exponent
// without padding (1e+16, 1.5e-7).
void append_double(std::string& out, double value);

// The same into `out`, which has room for kDoubleRoom bytes; returns the end.
inline constexpr std::size_t kDoubleRoom = 48;
char* write_double(char* out, double value);

// The shortest decimal that reads back to a finite, nonzero `value` (sign ignored), the nearest one
// when several have as few digits: `digits` (no trailing zero) times 10^`exponent`.
struct ShortestDecimal {
  std::uint64_t digits = 0;
  int exponent = 0;
};
ShortestDecimal shortest_decimal(double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

std::string format_double(double value);
// The same spelling, always through the full shortest-digits conversion (for tests of the quicker
// path taken for values with few decimals).
std::string format_double_exhaustively(double value);

}  // namespace tolvek::json
