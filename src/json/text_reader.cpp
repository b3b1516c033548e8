#include "json/text_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "json/digit_scan.hpp"
#include "json/double_tables.hpp"
#include "json/error_text.hpp"
#include "json/utf8_scan.hpp"

namespace tolvek::json {
namespace {

// The position of the last of the first `index` bytes (a line feed belongs to the line it ends), or
// line 1 column 1 when there is none.
std::string with_position(std::string_view message, std::string_view text, std::size_t index) {
  const std::size_t last = index == 0 ? 0 : index - 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, last - line_start + 1);
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Moves `p` over ASCII digits, eight at a time where it can. `count` counts them (on top of the
// digits counted before); of all the digits counted, the first 19 are appended to `value`.
inline const char* read_digits(const char* p, const char* end, std::uint64_t& value, int& count) {
  while (end - p >= 8 && count <= 11) {
    const std::uint64_t t = digits::load8(p) ^ digits::zeros;
    const std::uint64_t flags = digits::non_digits(t);
    const int n = flags != 0 ? std::countr_zero(flags) >> 3 : 8;
    if (n == 0) return p;
    value = value * digits::powers_of_ten[n] + digits::eight(t << (8 * (8 - n)));
    count += n;
    p += n;
    if (n < 8) return p;
  }
  for (; p < end && is_digit(*p); ++p) {
    if (count < 19) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    ++count;
  }
  return p;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string TextReader::error_here(std::string_view message) const {
  return with_position(message, text(), offset());
}

std::string TextReader::error_peek(std::string_view message) const {
  std::size_t index = offset() + 1;
  if (index > text().size()) index = text().size();
  return with_position(message, text(), index);
}

namespace {

inline const char* skip_verbatim(const char* p, const char* end) { return scan::skip_verbatim(p, end, end); }

}  // namespace

Result<std::string_view> TextReader::read_string_any() {
  ++pos_;  // opening quote
  const char* start = pos_;
  pos_ = skip_verbatim(pos_, end_);
  if (pos_ >= end_) return fail(error_here(syntax::eof_string));
  const unsigned char c = static_cast<unsigned char>(*pos_);
  if (c == '"') {
    // No escape: the text is read in place.
    std::string_view out(start, static_cast<std::size_t>(pos_ - start));
    ++pos_;
    return out;
  }
  if (c == '\\') {
    TRY(read_string_slow(start));
    return std::string_view(scratch_);
  }
  ++pos_;
  if (c < 0x20) return fail(error_here(syntax::control_character));
  return fail(error_here(syntax::invalid_code_point));
}

namespace {

// For each byte after a backslash: the byte that the two stand for, 0 for 'u' and the bytes that
// start no escape.
constexpr auto kUnescaped = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// The value of each hexadecimal digit, -1 for other bytes.
constexpr auto kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

// The four hexadecimal digits at `p`; false when one is not.
inline bool hex4(const char* p, std::uint32_t& out) {
  auto at = [&](int k) { return static_cast<int>(kHexValue[static_cast<unsigned char>(p[k])]); };
  const int a = at(0), b = at(1), c = at(2), d = at(3);
  if ((a | b | c | d) < 0) return false;
  out = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
  return true;
}

// Writes code point `c` as UTF-8 (room for four bytes); returns the end.
inline char* put_utf8(char* d, std::uint32_t c) {
  if (c < 0x80) {
    *d++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *d++ = static_cast<char>(0xC0 | (c >> 6));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *d++ = static_cast<char>(0xE0 | (c >> 12));
    *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | (c >> 18));
    *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return d;
}

}  // namespace

// Continues a string at its first backslash, decoding into scratch_, up to and past the closing quote.
// The decoded text is written through a pointer into scratch_, kept longer than the text (which
// ends at `used`) and cut to it at the end. Well-formed escapes are decoded here; any other is left
// to read_escape, which names its failure.
Status TextReader::read_string_slow(const char* start) {
  std::size_t used = 0;
  auto room = [&](std::size_t more) {
    if (scratch_.size() - used < more) {
      const std::size_t want = std::max(used + more, scratch_.size() * 2);
      scratch_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
    }
    return scratch_.data() + used;
  };
  auto append = [&](const char* from, const char* to) {
    const std::size_t n = static_cast<std::size_t>(to - from);
    std::memcpy(room(n), from, n);
    used += n;
  };
  append(start, pos_);
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*pos_);
    ++pos_;
    if (c == '"') {
      scratch_.resize(used);
      return {};
    }
    if (c != '\\') {
      if (c < 0x20) return fail(error_here(syntax::control_character));
      return fail(error_here(syntax::invalid_code_point));
    }
    bool decoded = false;
    if (pos_ < end_) {
      const unsigned char letter = static_cast<unsigned char>(*pos_);
      std::uint32_t n = 0;
      if (const char plain = kUnescaped[letter]) {
        *room(1) = plain;
        ++used;
        ++pos_;
        decoded = true;
      } else if (letter == 'u' && end_ - pos_ >= 5 && hex4(pos_ + 1, n)) {
        if (n < 0xD800 || n > 0xDFFF) {
          char* d = room(4);
          used += static_cast<std::size_t>(put_utf8(d, n) - d);
          pos_ += 5;
          decoded = true;
        } else if (std::uint32_t n2 = 0; n <= 0xDBFF && end_ - pos_ >= 11 && pos_[5] == '\\' && pos_[6] == 'u' &&
                                         hex4(pos_ + 7, n2) && n2 >= 0xDC00 && n2 <= 0xDFFF) {
          char* d = room(4);
          used += static_cast<std::size_t>(put_utf8(d, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00)) - d);
          pos_ += 11;
          decoded = true;
        }
      }
    }
    if (!decoded) {
      scratch_.resize(used);
      TRY(read_escape());
      used = scratch_.size();
    }
    const char* run = pos_;
    pos_ = skip_verbatim(pos_, end_);
    append(run, pos_);
    if (pos_ >= end_) return fail(error_here(syntax::eof_string));
  }
}

Status TextReader::read_hex4(std::uint32_t& out) {
  if (end_ - pos_ < 4) {
    pos_ = end_;
    return fail(error_here(syntax::eof_string));
  }
  std::uint32_t n = 0;
  for (int k = 0; k < 4; ++k) {
    char c = *pos_++;
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else return fail(error_here(syntax::invalid_escape));
    n = n * 16 + digit;
  }
  out = n;
  return {};
}

Status TextReader::read_escape() {
  if (pos_ >= end_) return fail(error_here(syntax::eof_string));
  char c = *pos_++;
  switch (c) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error_here(syntax::invalid_escape));
  }
  std::uint32_t n = 0;
  TRY(read_hex4(n));
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(error_here(syntax::lone_surrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch_, n);
    return {};
  }
  // A leading surrogate: a trailing one must follow as another escape. Anything else leaves it
  // alone (half an emoji, as a page that cut a text between the two halves sends it), and the
  // failure says so rather than blaming the escape's end.
  if (pos_ >= end_) return fail(error_here(syntax::eof_string));
  if (*pos_ != '\\') return fail(error_here(syntax::unpaired_surrogate));
  if (end_ - pos_ < 2) {
    pos_ = end_;
    return fail(error_here(syntax::eof_string));
  }
  if (pos_[1] != 'u') return fail(error_here(syntax::unpaired_surrogate));
  pos_ += 2;
  std::uint32_t n2 = 0;
  TRY(read_hex4(n2));
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error_here(syntax::lone_surrogate));
  append_utf8(scratch_, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00));
  return {};
}

Status TextReader::read_literal(std::string_view literal) {
  ++pos_;
  for (std::size_t k = 1; k < literal.size(); ++k) {
    if (pos_ >= end_) return fail(error_here(syntax::eof_value));
    if (*pos_++ != literal[k]) return fail(error_here(syntax::expected_ident));
  }
  return {};
}

Status TextReader::scan_number(Number& n) {
  const char* const start = pos_;
  const char* p = pos_;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p >= end_ || !is_digit(*p)) {
    pos_ = p < end_ ? p + 1 : p;
    return fail(error_here(syntax::invalid_number));
  }
  // The integer digits; `overflow` when they do not fit 64 bits. `digits` counts the digits read
  // so far, integer and fraction (but not a lone leading zero), of which the first 19 are in
  // `mantissa`.
  std::uint64_t value = 0;
  bool overflow = false;
  int digits = 0;
  if (*p == '0') {
    ++p;  // adds nothing to the digits
    if (p < end_ && is_digit(*p)) {
      pos_ = p;
      return fail(error_peek(syntax::invalid_number));
    }
  } else {
    const char* const first = p;
    p = read_digits(p, end_, value, digits);
    if (digits > 19) {
      // Twenty digits and more: the value while it fits 64 bits.
      value = 0;
      for (const char* d = first; d < p; ++d) {
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(*d - '0'), &value)) {
          overflow = true;
          break;
        }
      }
    }
  }
  constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
  std::uint64_t mantissa = value;
  long fraction_digits = 0;
  bool is_float = overflow;
  if (p < end_ && *p == '.') {
    is_float = true;
    ++p;
    if (p >= end_ || !is_digit(*p)) {
      pos_ = p;
      return fail(error_peek(p >= end_ ? syntax::eof_value : syntax::invalid_number));
    }
    const int before = digits;
    p = read_digits(p, end_, mantissa, digits);
    fraction_digits = std::min(digits, 19) - std::min(before, 19);
  }
  // Every digit is in `mantissa`.
  const bool whole = digits <= 19;
  long exponent = 0;
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    bool negative_exponent = false;
    if (p < end_ && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p >= end_ || !is_digit(*p)) {
      pos_ = p;
      return fail(error_peek(p >= end_ ? syntax::eof_value : syntax::invalid_number));
    }
    while (p < end_ && is_digit(*p)) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative_exponent) exponent = -exponent;
  }
  pos_ = p;
  if (!is_float) {
    if (!negative) {
      n.kind = NumberKind::unsigned_integer;
      n.u = value;
      return {};
    }
    if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.kind = NumberKind::signed_integer;
      n.i = value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                             : -static_cast<std::int64_t>(value);
      return {};
    }
  }
  if (whole && is_float) {
    const long scale = exponent - fraction_digits;
    // An exact integer of at most 2^53 times or divided by a power of ten up to 10^22 (itself exact
    // in a double) is one correctly rounded operation: the same double the full conversion gives.
    if (mantissa <= exact_limit && scale >= -22 && scale <= 22) {
      static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      double d = static_cast<double>(mantissa);
      d = scale < 0 ? d / powers[-scale] : d * powers[scale];
      n.kind = NumberKind::floating;
      n.d = negative ? -d : d;
      return {};
    }
    // Longer digits, or a larger power: the product with the power of ten to 128 bits decides the
    // nearest double, except in the rare cases too close to a halfway point to tell (or outside the
    // range of normal doubles), which the full conversion below takes.
    if (mantissa != 0 && scale >= tables::kFiveMin && scale <= tables::kFiveMax) {
      double d;
      if (digits::nearest_double(mantissa, static_cast<int>(scale), d)) {
        n.kind = NumberKind::floating;
        n.d = negative ? -d : d;
        return {};
      }
    }
  }
  n.kind = NumberKind::floating;
  auto [ptr, ec] = std::from_chars(start, pos_, n.d);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Decide between underflow (reads as zero) and overflow (an error) from the decimal exponent.
    const char* p = start + (negative ? 1 : 0);
    long leading = 0;  // position of the first significant digit relative to the point
    long int_digits = 0;
    bool seen = false;
    long scan = 0;
    for (; p < pos_ && is_digit(*p); ++p, ++int_digits) {
      if (!seen && *p != '0') {
        seen = true;
        leading = int_digits;
      }
    }
    if (p < pos_ && *p == '.') {
      ++p;
      for (scan = 0; p < pos_ && is_digit(*p); ++p, ++scan) {
        if (!seen && *p != '0') {
          seen = true;
          leading = int_digits + scan;
        }
      }
    }
    long written_exponent = 0;
    if (p < pos_ && (*p == 'e' || *p == 'E')) {
      ++p;
      bool neg_exp = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p < pos_ && is_digit(*p); ++p) {
        if (written_exponent < 100000) written_exponent = written_exponent * 10 + (*p - '0');
      }
      if (neg_exp) written_exponent = -written_exponent;
    }
    long magnitude = int_digits - leading + written_exponent;  // decimal exponent + 1 of the value
    if (!seen || magnitude <= 0) {
      n.d = negative ? -0.0 : 0.0;
    } else {
      return fail(error_here(syntax::number_out_of_range));
    }
  }
  return {};
}

Result<bool> TextReader::next_key_any(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c >= 0) {
    if (!first) return fail(error_peek(syntax::expected_object_comma));
    first = false;
  } else {
    return fail(error_peek(syntax::eof_object));
  }
  if (c == '"') {
    auto text = TRY(read_string());
    key = text;
    return true;
  }
  if (c == '}') return fail(error_peek(syntax::trailing_comma));
  if (c < 0) return fail(error_peek(syntax::eof_value));
  return fail(error_peek(syntax::key_must_be_string));
}

Status TextReader::object_colon_any() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c < 0) return fail(error_peek(syntax::eof_object));
  return fail(error_peek(syntax::expected_colon));
}

Status TextReader::end_object() {
  int c = peek();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c == ',') return fail(error_peek(syntax::trailing_comma));
  if (c < 0) return fail(error_peek(syntax::eof_object));
  return fail(error_peek(syntax::trailing_characters));
}

Result<bool> TextReader::next_element_any(bool& first) {
  int c = peek();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c >= 0) {
    if (!first) return fail(error_peek(syntax::expected_list_comma));
    first = false;
  } else {
    return fail(error_peek(syntax::eof_list));
  }
  if (c == ']') return fail(error_peek(syntax::trailing_comma));
  if (c < 0) return fail(error_peek(syntax::eof_value));
  return true;
}

Status TextReader::end_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return fail(error_peek(syntax::trailing_comma));
    return fail(error_peek(syntax::trailing_characters));
  }
  if (c < 0) return fail(error_peek(syntax::eof_list));
  return fail(error_peek(syntax::trailing_characters));
}

Status TextReader::skip_value() {
  // A failure may leave containers open; the nesting count goes back to where the skip began.
  const int depth = remaining_depth_;
  Status skipped = skip_one_value();
  if (!skipped) remaining_depth_ = depth;
  return skipped;
}

// Skipped values count toward the nesting limit as read ones do: a text that nests too deep fails
// the same way whether a reader keeps its value or drops it.
Status TextReader::skip_one_value() {
  // Frames of the enclosing arrays ('[') and objects ('{') of the skipped value.
  skip_stack_.clear();
  for (;;) {
    // One value.
    int c = peek();
    switch (c) {
      case -1: return fail(error_peek(syntax::eof_value));
      case 'n': TRY(read_literal("null")); break;
      case 't': TRY(read_literal("true")); break;
      case 'f': TRY(read_literal("false")); break;
      case '"': TRY(read_string()); break;
      case '[': {
        TRY(enter());
        ++pos_;
        bool first = true;
        auto more = TRY(next_element(first));
        if (more) {
          skip_stack_.push_back('[');
          continue;
        }
        ++pos_;
        leave();
        break;
      }
      case '{': {
        TRY(enter());
        ++pos_;
        bool first = true;
        std::string_view key;
        auto more = TRY(next_key(first, key));
        if (more) {
          TRY(object_colon());
          skip_stack_.push_back('{');
          continue;
        }
        ++pos_;
        leave();
        break;
      }
      default:
        if (c == '-' || is_digit(c)) {
          TRY(read_number());
          break;
        }
        return fail(error_peek(syntax::expected_value));
    }
    // After a value: close finished containers, or move to the next element or entry.
    for (;;) {
      if (skip_stack_.empty()) return {};
      bool first = false;
      if (skip_stack_.back() == '[') {
        auto more = TRY(next_element(first));
        if (more) break;
      } else {
        std::string_view key;
        auto more = TRY(next_key(first, key));
        if (more) {
          TRY(object_colon());
          break;
        }
      }
      ++pos_;  // the closing bracket or brace
      skip_stack_.pop_back();
      leave();
    }
  }
}

std::string TextReader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n': {
      if (auto ok = read_literal("null"); !ok) return ok.error();
      found = describe_null();
      break;
    }
    case 't': {
      if (auto ok = read_literal("true"); !ok) return ok.error();
      found = describe_bool(true);
      break;
    }
    case 'f': {
      if (auto ok = read_literal("false"); !ok) return ok.error();
      found = describe_bool(false);
      break;
    }
    case '"': {
      auto s = read_string();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[': found = describe_sequence(); break;
    case '{': found = describe_map(); break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return n.error();
        switch (n->kind) {
          case NumberKind::unsigned_integer: found = describe_u64(n->u); break;
          case NumberKind::signed_integer: found = describe_i64(n->i); break;
          case NumberKind::floating: found = describe_double(n->d); break;
        }
        break;
      }
      if (c < 0) return error_peek(syntax::eof_value);
      return error_peek(syntax::expected_value);
  }
  return error_here(json::invalid_type(found, expected));
}

Status TextReader::finish() {
  if (peek() >= 0) return fail(error_peek(syntax::trailing_characters));
  return {};
}

}  // namespace tolvek::json
