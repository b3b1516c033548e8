#include "json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace tolvek::json {

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

namespace {

// Writes `value` (finite, not zero) into `out`, which has room for 40 bytes; returns the end.
char* format_nonzero(char* out, double value) {
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd.
  char buf[40];
  const char* const end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* p = buf;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[24];
  int count = 0;
  digits[count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[count++] = *p++;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  while (p < end) exponent = exponent * 10 + (*p++ - '0');
  if (negative_exponent) exponent = -exponent;
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const int whole = exponent + 1;
      if (count <= whole) {
        std::memcpy(out, digits, static_cast<std::size_t>(count));
        out += count;
        std::memset(out, '0', static_cast<std::size_t>(whole - count));
        out += whole - count;
        *out++ = '.';
        *out++ = '0';
      } else {
        std::memcpy(out, digits, static_cast<std::size_t>(whole));
        out += whole;
        *out++ = '.';
        std::memcpy(out, digits + whole, static_cast<std::size_t>(count - whole));
        out += count - whole;
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      std::memset(out, '0', static_cast<std::size_t>(-exponent - 1));
      out += -exponent - 1;
      std::memcpy(out, digits, static_cast<std::size_t>(count));
      out += count;
    }
    return out;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
    out += count - 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  return std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

namespace {

// x rounded to an integer, ties to even, as nearbyint gives it in the default rounding mode, for
// 0 <= x < 2^52: adding and taking away 2^52 drops exactly the fraction (nearbyint itself is a call
// that saves and restores the floating-point state).
inline double round_to_integer(double x) {
  constexpr double two_52 = 4503599627370496.0;
  return (x + two_52) - two_52;
}

// Writes the decimal digits of `digits` with the point `k` places from the right ("0." before
// them when there are no more than `k`, ".0" after them when `k` is 0).
char* write_scaled(char* out, std::uint64_t scaled, int k) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
  const int count = static_cast<int>(end - digits);
  if (k == 0) {
    std::memcpy(out, digits, static_cast<std::size_t>(count));
    out += count;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (count <= k) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(k - count));
    out += k - count;
    std::memcpy(out, digits, static_cast<std::size_t>(count));
    return out + count;
  }
  std::memcpy(out, digits, static_cast<std::size_t>(count - k));
  out += count - k;
  *out++ = '.';
  std::memcpy(out, digits + count - k, static_cast<std::size_t>(k));
  return out + k;
}

}  // namespace

// Values with few decimals (prices, scores, times): with m = value * 10^k rounded, for the first k
// at which m / 10^k is value again, the digits of m with the point k places from the right are the
// shortest spelling. Below 2^50 no other k-decimal spelling reads back to the same double (two
// neighbours m and m + 1 differ by far more than the double's precision), so it is the one the full
// conversion gives. Null when no k up to 8 fits.
//
// While value * 10^8 stays below 2^50 one step decides: if some k fits, m * 10^(8 - k) is value *
// 10^8 rounded (the errors of the double and of the product are far below one half there), so k = 8
// fits too; and when k = 8 fits with M, the first k that fits is 8 less the trailing zeros of M.
char* format_short_decimal(char* out, double value) {
  static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  constexpr double limit = 1125899906842624.0;  // 2^50
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-5 && magnitude < 1e15)) return nullptr;
  const double raw = magnitude * 1e8;
  if (raw < limit) {
    const double scaled = round_to_integer(raw);
    if (scaled >= limit || scaled / 1e8 != magnitude) return nullptr;
    std::uint64_t m = static_cast<std::uint64_t>(scaled);
    int k = 8;
    while (k > 0 && m % 10 == 0) {
      m /= 10;
      --k;
    }
    if (value < 0) *out++ = '-';
    return write_scaled(out, m, k);
  }
  for (int k = 0; k <= 8; ++k) {
    const double product = magnitude * powers[k];
    if (product >= limit) return nullptr;
    const double scaled = round_to_integer(product);
    if (scaled >= limit) return nullptr;
    if (scaled / powers[k] != magnitude) continue;
    if (value < 0) *out++ = '-';
    return write_scaled(out, static_cast<std::uint64_t>(scaled), k);
  }
  return nullptr;
}

char* write_double(char* out, double value) {
  if (value == 0) {
    const std::string_view zero = std::signbit(value) ? "-0.0" : "0.0";
    std::memcpy(out, zero.data(), zero.size());
    return out + zero.size();
  }
  if (char* end = format_short_decimal(out, value)) return end;
  return format_nonzero(out, value);
}

std::string format_double_exhaustively(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[kDoubleRoom];
  return std::string(buf, format_nonzero(buf, value));
}

void append_double(std::string& out, double value) {
  char buf[kDoubleRoom];
  out.append(buf, write_double(buf, value));
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace tolvek::json
