#include "json/number_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "json/double_tables.hpp"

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

constexpr int floor_log10_pow2(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 661971961083LL) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661971961083LL - 274743187321LL) >> 41);
}
constexpr int floor_log2_pow10(int e) { return static_cast<int>((static_cast<std::int64_t>(e) * 913124641741LL) >> 38); }

// Sixteen '0's at `out`, of which the caller keeps the few it needs (never more than fifteen): one
// wide store instead of a call for a handful of bytes. Every output buffer has room for them.
inline void write_zeros(char* out) { std::memcpy(out, "0000000000000000", 16); }

// The same for digits: 24 bytes from a digit buffer of kDigitRoom, of which the caller keeps the first
// ones (at most 20).
inline constexpr std::size_t kDigitRoom = 48;
inline void copy_digits(char* out, const char* digits) { std::memcpy(out, digits, 24); }

inline std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// g * cp / 2^126 (g in two 63-bit halves) rounded to odd: exact enough to compare with the bounds
// of the rounding interval, which are multiples of 1/4.
inline std::uint64_t round_to_odd(const tables::Wide& g, std::uint64_t cp) {
  constexpr std::uint64_t mask63 = (std::uint64_t{1} << 63) - 1;
  const std::uint64_t x1 = multiply_high(g.low, cp);
  const std::uint64_t y0 = g.high * cp;
  const std::uint64_t y1 = multiply_high(g.high, cp);
  const std::uint64_t z = (y0 >> 1) + x1;
  return (y1 + (z >> 63)) | (((z & mask63) + mask63) >> 63);
}

// The shortest decimal in the rounding interval of c * 2^q (the nearest of them, the even one on a
// tie), as digits times 10^exponent.
ShortestDecimal shortest_in_interval(int q, std::uint64_t c) {
  constexpr std::uint64_t c_min = std::uint64_t{1} << 52;
  // Bounds that are themselves the halfway points read back to c only when c is even.
  const std::uint64_t out = c & 1;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (c != c_min || q == -1074) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    // At a power of two the interval below is half as wide.
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  const int h = q + floor_log2_pow10(-k) + 2;
  const tables::Wide& g = tables::kTenInverse[k - tables::kTenMin];
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);
  const std::uint64_t s = vb >> 2;
  if (s >= 100) {
    // One digit fewer, when exactly one of its two neighbours is inside.
    const std::uint64_t sp10 = 10 * (s / 10);
    const std::uint64_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) return {upin ? sp10 : tp10, k};
  }
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) return {uin ? s : t, k};
  const std::int64_t cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  return {cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k};
}

// Writes `value` (finite, not zero) into `out`, which has room for 40 bytes; returns the end.
char* format_nonzero(char* out, double value) {
  if (value < 0) *out++ = '-';
  const ShortestDecimal shortest = shortest_decimal(value);
  char digits[kDigitRoom] = {};
  const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, shortest.digits).ptr - digits);
  const int exponent = shortest.exponent + count - 1;
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const int whole = exponent + 1;
      if (count <= whole) {
        copy_digits(out, digits);
        out += count;
        write_zeros(out);
        out += whole - count;
        *out++ = '.';
        *out++ = '0';
      } else {
        copy_digits(out, digits);
        out += whole;
        *out++ = '.';
        copy_digits(out, digits + whole);
        out += count - whole;
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      write_zeros(out);
      out += -exponent - 1;
      copy_digits(out, digits);
      out += count;
    }
    return out;
  }
  *out++ = digits[0];
  if (count > 1) {
    *out++ = '.';
    copy_digits(out, digits + 1);
    out += count - 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  return std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

ShortestDecimal shortest_decimal(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  ShortestDecimal d;
  if (biased != 0) {
    const int mq = 1075 - biased;
    const std::uint64_t c = (std::uint64_t{1} << 52) | fraction;
    const std::uint64_t whole = mq > 0 && mq < 53 ? c >> mq : 0;
    if (mq > 0 && mq < 53 && (whole << mq) == c) {
      // An integer below 2^53: its own digits.
      d = {whole, 0};
    } else {
      d = shortest_in_interval(-mq, c);
    }
  } else if (fraction < 3) {
    // The two smallest subnormals, whose intervals are too narrow for the search: 5e-324, 1e-323.
    d = fraction == 1 ? ShortestDecimal{5, -324} : ShortestDecimal{1, -323};
  } else {
    d = shortest_in_interval(-1074, fraction);
  }
  // Without trailing zeros, eight and then one at a time.
  while (d.digits % 100000000 == 0) {
    d.digits /= 100000000;
    d.exponent += 8;
  }
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  return d;
}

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
  char digits[kDigitRoom] = {};
  char* end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
  const int count = static_cast<int>(end - digits);
  if (k == 0) {
    copy_digits(out, digits);
    out += count;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (count <= k) {
    *out++ = '0';
    *out++ = '.';
    write_zeros(out);
    out += k - count;
    copy_digits(out, digits);
    return out + count;
  }
  copy_digits(out, digits);
  out += count - k;
  *out++ = '.';
  copy_digits(out, digits + count - k);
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
