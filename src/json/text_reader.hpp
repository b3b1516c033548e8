#pragma once
// TextReader: a strict pull reader over JSON text. Every record codec, the parsed-value builder and
// the skip of unknown values walk the text through it, so they share one grammar, one set of failure
// texts and one way of counting positions.
//
// Failures carry " at line L column C": lines and columns count from 1, columns in bytes from the
// start of the line. A syntax failure found while looking at a byte reports that byte's position. A
// failure found after a token was consumed, and a record's failure about a value it only peeked (a
// bracket of the wrong type, the closing brace of an object missing a field), reports the position of
// the last consumed byte; a line feed is the last byte of its line. With nothing consumed yet (a
// value at the very start, an empty text) the position is line 1 column 1.
//
// Nesting: at most `depth_limit - 1` arrays and objects may be open at once; opening one more fails
// with "recursion limit exceeded", whether the value is kept or skipped (skipping walks without
// recursion, but a text nested too deep to read is refused however it is read).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/result.hpp"
#include "json/digit_scan.hpp"
#include "json/double_tables.hpp"
#include "json/utf8_scan.hpp"

namespace tolvek::json {

enum class NumberKind : std::uint8_t { unsigned_integer, signed_integer, floating };

// A number as the text spells it: an integer without fraction or exponent that fits 64 bits is an
// unsigned (non-negative) or signed (negative) integer; everything else is floating point.
struct Number {
  NumberKind kind = NumberKind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

inline constexpr int default_depth_limit = 128;

class TextReader {
 public:
  explicit TextReader(std::string_view text, int depth_limit = default_depth_limit)
      : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()),
        remaining_depth_(depth_limit) {}

  // Skips blanks (space, tab, line feed, carriage return); the next byte, or -1 at the end.
  int peek() {
    while (pos_ < end_) {
      unsigned char c = static_cast<unsigned char>(*pos_);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      return c;
    }
    return -1;
  }
  void bump() { ++pos_; }
  std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  // Moves the reader to a byte offset (the start of a value that the caller wants to read again).
  void seek(std::size_t offset) { pos_ = begin_ + offset; }

  // `message` followed by the position of the last consumed byte / of the next byte.
  std::string error_here(std::string_view message) const;
  std::string error_peek(std::string_view message) const;

  // Opening an array or object (called with the bracket peeked, before consuming it).
  Status enter() {
    if (--remaining_depth_ == 0) {
      ++remaining_depth_;
      return fail(error_peek("recursion limit exceeded"));
    }
    return {};
  }
  void leave() { ++remaining_depth_; }

  // With '"' peeked: reads the string and returns its decoded text, which stays valid until the
  // next string is read.
  Result<std::string_view> read_string() {
#if defined(__SSE2__)
    // A short string without escapes (keys, most values) whose closing quote is among the next
    // sixteen bytes: read in place without a call.
    if (end_ - pos_ > 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos_ + 1));
      const __m128i control = _mm_set1_epi8(0x1F);
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      const unsigned specials = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (specials != 0) {
        const unsigned length = static_cast<unsigned>(__builtin_ctz(specials));
        // Non-ASCII text before the quote (names, words) is checked here too, sequence by
        // sequence; a bad one is left to the full reader, which names the failure.
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & ((1u << length) - 1);
        if (pos_[1 + length] == '"' && (high == 0 || scan::valid_utf8_short(pos_ + 1, pos_ + 1 + length))) {
          std::string_view out(pos_ + 1, length);
          pos_ += length + 2;
          return out;
        }
      }
    }
#endif
    return read_string_any();
  }
  // With the first letter of a literal peeked: consumes `literal` ("null", "true", "false").
  Status read_literal(std::string_view literal);
  // The usual numbers, well away from the end of the text: an integer of up to 20 digits, or up to
  // 19 significant digits with a fraction and an exponent of up to four digits. Read without any of
  // the failure handling: anything else (another value, blanks, a malformed or unusual number)
  // returns false with nothing consumed, for the full readers.
  [[gnu::always_inline]] bool read_plain_number(Number& n) {
    // Every load stays within the next 64 bytes.
    if (end_ - pos_ < 64 || !starts_number(*pos_)) return false;
    // The position after the number comes from one look at the bytes that may belong to it, apart
    // from the digits (which must end there too): the next value's reading then need not wait for
    // this one's digits to be scanned.
    const char* const start = pos_;
    pos_ = start + digits::number_length(start);
    if (plain_number(start, pos_, n)) return true;
    pos_ = start;
    return false;
  }
  // Inside an array, at the start of an element: reads the plain numbers (as read_plain_number)
  // that follow one another there, separated by bare commas, and gives each to `take`; returns
  // how many. `pending` is then true when the reader stands at the start of an element it did not
  // take (the first one, or one after a comma it consumed), false when it stands right after a
  // number, with next_element to tell what follows. The position is kept in a register between
  // the numbers rather than in the reader.
  template <class Take>
  std::size_t read_plain_numbers(Take&& take, bool& pending) {
    const char* p = pos_;
    std::size_t count = 0;
    pending = true;
    while (end_ - p >= 64 && starts_number(*p)) {
      const char* const stop = p + digits::number_length(p);
      Number n;
      if (!plain_number(p, stop, n)) break;
      take(n);
      ++count;
      // The same test as next_element's for an element after this one.
      if (*stop == ',' && !is_blank(stop[1]) && stop[1] != ']') {
        p = stop + 1;
        continue;
      }
      p = stop;
      pending = false;
      break;
    }
    pos_ = p;
    return count;
  }
  // With '-' or a digit peeked.
  Result<Number> read_number() {
    Result<Number> out{std::in_place};
    if (!read_plain_number(*out)) {
      if (Status scanned = scan_number(*out); !scanned) out = std::unexpected(std::move(scanned).error());
    }
    return out;
  }
  // The same into `n`.
  Status read_number(Number& n) {
    if (read_plain_number(n)) return {};
    return scan_number(n);
  }

  // Inside an object, after '{' was consumed (`first` starts true). True with `key` set, or false
  // when the closing brace is next (left unconsumed).
  Result<bool> next_key(bool& first, std::string_view& key) {
    // Compact text (no blanks between tokens) is decided here; anything else by the full rules.
    if (end_ - pos_ >= 2) {
      const char c = *pos_;
      if ((c == ',' && !first && pos_[1] == '"') || (c == '"' && first)) {
        first = false;
        if (c == ',') ++pos_;
        auto text = read_string();
        if (!text) return std::unexpected(std::move(text).error());
        key = *text;
        return true;
      }
      if (c == '}') return false;
    }
    return next_key_any(first, key);
  }
  // The colon between a key and its value.
  Status object_colon() {
    if (pos_ < end_ && *pos_ == ':') {
      ++pos_;
      return {};
    }
    return object_colon_any();
  }
  // After the last entry: consumes '}'.
  Status end_object();
  // Inside an array, after '[' was consumed (`first` starts true). True when an element follows,
  // false when the closing bracket is next (left unconsumed).
  Result<bool> next_element(bool& first) {
    if (end_ - pos_ >= 2) {
      const char c = *pos_;
      if (c == ']') return false;
      if (c == ',' && !first) {
        if (!is_blank(pos_[1]) && pos_[1] != ']') {
          ++pos_;
          return true;
        }
      } else if (first && !is_blank(c)) {
        // Whatever it is, the value's reader judges it.
        first = false;
        return true;
      }
    }
    return next_element_any(first);
  }
  // After the elements a reader wanted: consumes ']' or fails with "trailing characters" / "trailing
  // comma".
  Status end_array();

  // Reads and drops one well-formed value.
  Status skip_value();

  // The failure for a value of the wrong type where `expected` was wanted: scalars are read to
  // describe them (a malformed one gives its syntax failure instead), arrays and objects are only
  // peeked, any other byte is "expected value".
  std::string invalid_type(std::string_view expected);

  // Whole-text readers: only blanks may follow the value.
  Status finish();

 private:
  static bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }
  static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  Result<bool> next_key_any(bool& first, std::string_view& key);
  Status object_colon_any();
  Result<bool> next_element_any(bool& first);
  // The number of read_plain_number from `start`, which must end at `stop`.
  [[gnu::always_inline]] static bool plain_number(const char* start, const char* stop, Number& n) {
    const bool negative = *start == '-';
    const char* const first = start + negative;
    std::uint64_t value = 0;
    const char* p = digits::append_word_digits(first, value);
    const long integer_digits = p - first;
    if (integer_digits == 0 || integer_digits > 20 || (*first == '0' && integer_digits > 1)) return false;
    if (*p != '.' && (*p | 0x20) != 'e') {
      // Twenty digits fit 64 bits from 10^19 to 2^64 - 1; above that, the value kept modulo 2^64 is
      // below 2 * 10^19 - 2^64 < 10^19.
      if (integer_digits == 20 && (*first != '1' || value < 10000000000000000000ULL)) return false;
      if (!negative) {
        n.kind = NumberKind::unsigned_integer;
        n.u = value;
      } else {
        if (value > std::uint64_t{1} << 63) return false;
        n.kind = NumberKind::signed_integer;
        n.i = static_cast<std::int64_t>(std::uint64_t{0} - value);
      }
      return p == stop;
    }
    // A lone leading zero is no significant digit.
    const long significant = integer_digits - (*first == '0');
    if (significant > 19) return false;
    long scale = 0;
    if (*p == '.') {
      const char* const fraction = p + 1;
      p = digits::append_word_digits(fraction, value);
      if (p == fraction || significant + (p - fraction) > 19) return false;
      scale = fraction - p;
    }
    if ((*p | 0x20) == 'e') {
      ++p;
      const bool negative_exponent = *p == '-';
      p += *p == '-' || *p == '+';
      const char* const exponent_digits = p;
      long exponent = 0;
      for (; p - exponent_digits < 5 && *p >= '0' && *p <= '9'; ++p) exponent = exponent * 10 + (*p - '0');
      if (p == exponent_digits || p - exponent_digits == 5) return false;
      scale += negative_exponent ? -exponent : exponent;
    }
    double d;
    // Exact digits times or divided by an exact power of ten is one correctly rounded operation.
    if (value <= std::uint64_t{1} << 53 && scale >= -22 && scale <= 22) {
      d = static_cast<double>(value);
      d = scale < 0 ? d / exact_powers[-scale] : d * exact_powers[scale];
    } else if (value == 0 || scale < tables::kFiveMin || scale > tables::kFiveMax ||
               !digits::nearest_double(value, static_cast<int>(scale), d)) {
      return false;
    }
    n.kind = NumberKind::floating;
    n.d = negative ? -d : d;
    return p == stop;
  }
  static constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  Status scan_number(Number& n);
  Status skip_one_value();
  Result<std::string_view> read_string_any();
  Status read_string_slow(const char* start);
  Status read_escape();
  Status read_hex4(std::uint32_t& out);

  const char* begin_;
  const char* pos_;
  const char* end_;
  int remaining_depth_;
  std::string scratch_;
  std::vector<char> skip_stack_;
};

}  // namespace tolvek::json
