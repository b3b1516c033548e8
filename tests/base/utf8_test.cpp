// Strict UTF-8 validation with exact positions and lengths, and lossy decoding.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace tolvek::base {
namespace {

struct ErrorCase {
  std::string bytes;
  std::string message;  // empty: valid
};

TEST(Utf8, ValidatesWithTheDecoderMessages) {
  // An invalid sequence is reported with its start and the number of bytes that were still
  // acceptable, at least 1. In x E2 82 y the first two bytes of a three byte character fit and y
  // does not, so the length is 2 at index 1. Incomplete means the input ended while everything so
  // far was good. E0, ED, F0 and F4 allow only part of the usual range for the second byte, so
  // overlong forms, surrogates and values above U+10FFFF already fail after one byte.
  const ErrorCase cases[] = {
      {"", ""},
      {"plain ascii", ""},
      {"\xc3\xa9t\xc3\xa9", ""},                       // été
      {"\xe2\x82\xac", ""},                            // €
      {"\xf0\x9f\x98\x80", ""},                        // U+1F600
      {"\xf4\x8f\xbf\xbf", ""},                        // U+10FFFF
      {"\xed\x9f\xbf", ""},                            // U+D7FF
      {"\xee\x80\x80", ""},                            // U+E000
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong "/"
      {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xf0\x80\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xe2\x82y", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"x\xf0\x9f\x98y", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"x\xf0\x9fy", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xc3\xa9\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
      {"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // bad second byte wins over the end
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    auto status = validate_utf8(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(status) << status.error();
      // The yes or no check must agree with the detailed one in every case, both here and in the
      // failing branch.
      EXPECT_TRUE(is_valid_utf8(c.bytes));
    } else {
      ASSERT_FALSE(status) << c.message;
      EXPECT_EQ(status.error(), c.message);
      EXPECT_FALSE(is_valid_utf8(c.bytes));
    }
  }
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  // These three bytes are U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xef\xbf\xbd";
  // The number of replacements follows the lengths the validator reports. E2 82 before y is one
  // bad sequence of 2 bytes and gives one mark; in ED A0 80 the first byte fails alone, then A0
  // and 80 are each stray, which makes three.
  const std::pair<std::string, std::string> cases[] = {
      {"ok \xc3\xa9", "ok \xc3\xa9"},
      {"a\x80" "b", "a" + r + "b"},
      {"a\x80\x80" "b", "a" + r + r + "b"},
      {"x\xe2\x82y", "x" + r + "y"},           // one truncated sequence, one replacement
      {"x\xf0\x9f\x98y", "x" + r + "y"},
      {"\xed\xa0\x80", r + r + r},             // surrogate: each byte on its own
      {"end\xf0\x9f\x98", "end" + r},          // cut off at the end
      {"\xff\xfe", r + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(in)));
  }
}

TEST(Utf8, EncodesAndDecodesScalars) {
  // The values sit on both sides of each change in encoded length: 0x7f and 0x80, 0x7ff and 0x800,
  // 0xffff and 0x10000, with the highest scalar last.
  const char32_t scalars[] = {0x24, 0x7f, 0x80, 0xe9, 0x7ff, 0x800, 0x20ac, 0xffff, 0x10000, 0x1f600, 0x10ffff};
  std::string text;
  for (char32_t c : scalars) append_utf8(text, c);
  ASSERT_TRUE(is_valid_utf8(text));
  std::size_t pos = 0;
  // Each call moves pos past the character it read, so the scalars must be read in the order they
  // were written. The lengths add up to 2 * 1 + 3 * 2 + 3 * 3 + 3 * 4 = 29 bytes, where pos has to
  // end.
  for (char32_t c : scalars) EXPECT_EQ(decode_utf8_at(text, pos), c);
  EXPECT_EQ(pos, text.size());
}

}  // namespace
}  // namespace tolvek::base
