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
  // With '-' or a digit peeked.
  Result<Number> read_number();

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
  static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  Result<bool> next_key_any(bool& first, std::string_view& key);
  Status object_colon_any();
  Result<bool> next_element_any(bool& first);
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
