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

char* write_double(char* out, double value) {
  if (value == 0) {
    const std::string_view zero = std::signbit(value) ? "-0.0" : "0.0";
    std::memcpy(out, zero.data(), zero.size());
    return out + zero.size();
  }
  return format_nonzero(out, value);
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
