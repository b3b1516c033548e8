// Unicode text helpers and percent-decoding.
#include <gtest/gtest.h>

#include <string>

#include "base/percent.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::base {
namespace {

TEST(Text, CountsScalarsAndUtf16Units) {
  // The columns are the text, its Unicode scalars and its UTF-16 units. The two counts part only
  // above U+FFFF, where one scalar takes two units: the emoji and x are 2 scalars but 3 units.
  const std::tuple<std::string, std::size_t, std::size_t> cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\xc3\xa9t\xc3\xa9", 3, 3},          // été
      {"\xe2\x82\xac", 1, 1},               // €
      {"\xf0\x9f\x98\x80x", 2, 3},          // U+1F600 takes a surrogate pair
      {"a\xffz", 3, 3},                     // a bad byte counts as one U+FFFD
  };
  for (const auto& [text, scalars, units] : cases) {
    EXPECT_EQ(count_scalars(text), scalars) << text;
    EXPECT_EQ(count_utf16_units(text), units) << text;
  }
}

TEST(Text, MapsUtf16OffsetsToBytes) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a é 😀 z: units 1 1 2 1, bytes 1 2 4 1
  // An offset maps only where a character starts or at the very end. Unit 3 falls between the
  // halves of the emoji's surrogate pair and unit 6 is past the end, so both give nullopt, while
  // unit 5 is the end and gives the full 8 bytes.
  const std::pair<std::uint64_t, std::optional<std::size_t>> cases[] = {
      {0, 0}, {1, 1}, {2, 3}, {3, std::nullopt}, {4, 7}, {5, 8}, {6, std::nullopt},
  };
  for (const auto& [units, byte] : cases) EXPECT_EQ(utf16_offset_to_byte(text, units), byte) << units;
  EXPECT_EQ(utf16_offset_to_byte("", 0), 0u);
  // The way back: the first 7 bytes hold a, é and the emoji, which is 1 + 1 + 2 = 4 units.
  EXPECT_EQ(byte_offset_to_utf16(text, 7), 4u);
  EXPECT_EQ(byte_offset_to_utf16(text, 5), 2u);  // inside the emoji: counted up to its start
  // Unlike the other direction, an offset past the end is not refused but clamped to the whole
  // text, 5 units.
  EXPECT_EQ(byte_offset_to_utf16(text, 99), 5u);
}

TEST(Text, AsciiCaseLeavesEveryOtherByteAlone) {
  EXPECT_EQ(ascii_lower("MiXeD-Case_09 \xc3\x89t\xc3\xa9"), "mixed-case_09 \xc3\x89t\xc3\xa9");  // É stays
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  // The two sides are É and é, which differ only in case, yet they do not match.
  EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B are not letters
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_TRUE(ascii_istarts_with("Subject=Hi", "subject="));
  EXPECT_TRUE(ascii_istarts_with("body", ""));
  EXPECT_FALSE(ascii_istarts_with("bod", "body"));  // shorter than the prefix
  EXPECT_FALSE(ascii_istarts_with("xsubject=", "subject="));
}

TEST(Text, WhiteSpaceIsExactlyTheUnicodeProperty) {
  // Both ends of the runs 0x09 to 0x0d and 0x2000 to 0x200a are listed, so a range that stops one
  // short would fail.
  const char32_t white[] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2005,
                            0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space.
  const char32_t not_white[] = {0x00, 0x1c, 0x1f, 0x180e, 0x200b, 0x200c, 0x2060, 0xfeff, 'a'};
  // 0x200b comes right after the last space of its run, and 0x1f right before the plain space, so
  // a range one too wide fails here.
  for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Text, TrimsOnlyTheEnds) {
  // These are the no-break space U+00A0, the ideographic space U+3000 and the zero width space
  // U+200B. The first two are White_Space and get trimmed; the third is not and stays.
  const std::string nbsp = "\xc2\xa0", ideo = "\xe3\x80\x80", zwsp = "\xe2\x80\x8b";
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n a\n", "a"},
      {nbsp + "x" + ideo, "x"},
      {ideo + nbsp, ""},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"x\x80 ", "x\x80"},  // a stray byte is kept, the space trimmed
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  EXPECT_TRUE(is_blank(""));
  // The last three bytes are U+2028, the line separator, so a text of mixed one, two and three
  // byte spaces still counts as blank.
  EXPECT_TRUE(is_blank(" \t" + nbsp + ideo + "\xe2\x80\xa8"));
  EXPECT_FALSE(is_blank(zwsp));
  EXPECT_FALSE(is_blank(" . "));
  // The ASCII test stops at the first non-ASCII space.
  EXPECT_TRUE(is_ascii_blank(""));
  EXPECT_TRUE(is_ascii_blank(" \t\r\n\f\v"));
  // A no-break space makes this false, where is_blank accepts the same text.
  EXPECT_FALSE(is_ascii_blank(" " + nbsp));
  EXPECT_FALSE(is_ascii_blank(" x "));
}

TEST(Text, CategoriesAndAlphabetic) {
  EXPECT_EQ(general_category('A'), GeneralCategory::Lu);
  EXPECT_EQ(general_category(U'\u00e9'), GeneralCategory::Ll);
  EXPECT_EQ(general_category('7'), GeneralCategory::Nd);
  EXPECT_EQ(general_category(U'\u0663'), GeneralCategory::Nd);  // Arabic-Indic three
  EXPECT_EQ(general_category(U'\u2163'), GeneralCategory::Nl);  // Roman numeral four
  EXPECT_EQ(general_category(U'\u00bd'), GeneralCategory::No);  // one half
  EXPECT_EQ(general_category(0x07), GeneralCategory::Cc);
  EXPECT_EQ(general_category(0x85), GeneralCategory::Cc);
  EXPECT_EQ(general_category(U'\u200b'), GeneralCategory::Cf);
  EXPECT_EQ(general_category(' '), GeneralCategory::Zs);
  EXPECT_EQ(general_category('-'), GeneralCategory::Pd);
  EXPECT_EQ(general_category(0x0378), GeneralCategory::Cn);  // unassigned

  // A character passes as alphanumeric if it is either alphabetic or numeric, so one half passes
  // as a number alone and U+0345 as a letter alone. The underscore does not pass, unlike in the
  // word class of many regular expressions.
  const std::pair<char32_t, bool> alnum[] = {
      {'a', true}, {'Z', true}, {'5', true}, {U'\u00e9', true}, {U'\u4e2d', true}, {U'\u0663', true},
      {U'\u2163', true}, {U'\u00bd', true}, {U'\u00aa', true}, {U'\u0345', true},  // Alphabetic mark
      {'-', false}, {'_', false}, {' ', false}, {'.', false}, {U'\u00b7', false}, {U'\U0001F600', false},
  };
  for (const auto& [c, ok] : alnum) EXPECT_EQ(is_alphanumeric(c), ok) << std::hex << static_cast<unsigned>(c);
  EXPECT_TRUE(is_alphabetic(U'\u2163'));   // letter numbers are Alphabetic too
  EXPECT_FALSE(is_alphabetic(U'\u00bd'));
  EXPECT_TRUE(is_numeric(U'\u00bd'));
  EXPECT_FALSE(is_numeric('a'));
  EXPECT_TRUE(is_control('\n'));
  // Only category Cc counts as control; the zero width space is Cf, a format character.
  EXPECT_FALSE(is_control(U'\u200b'));
}

TEST(Text, FullLowerCasing) {
  // Lowering works on whole strings because the result can depend on the neighbours and change in
  // size. A sigma at the end of a word becomes U+03C2 and elsewhere U+03C3; İ grows from 2 bytes
  // to 3, and the capital sharp s shrinks from 3 to 2. Callers cannot carry byte offsets from the
  // input over to the output.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello WORLD 42", "hello world 42"},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                         // ÉTÉ
      {"\xc4\xb0", "i\xcc\x87"},                                          // İ becomes two characters
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ, final sigma
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},                           // ΣΑ: sigma not final
      {"\xd0\x81\xd0\x96", "\xd1\x91\xd0\xb6"},                           // ЁЖ
      {"\xe1\xba\x9e", "\xc3\x9f"},                                       // capital sharp s
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
  EXPECT_EQ(to_lower("A\xff"), "a\xef\xbf\xbd");  // bad bytes become U+FFFD
}

TEST(Text, TruncatesAtCharacterBoundaries) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀: boundaries 0 1 3 6 10
  // Each pair is an index and the nearest boundary at or below it. Index 2 is inside é and falls
  // back to 1, index 9 is inside the emoji and falls back to 6, and 99 is clamped to the length,
  // 10.
  const std::pair<std::size_t, std::size_t> floors[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3},
                                                        {6, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const auto& [index, floor] : floors) {
    EXPECT_EQ(floor_char_boundary(text, index), floor) << index;
    // Truncating to a byte limit must cut at that same boundary, so the result may be shorter than
    // the limit but never holds half a character.
    EXPECT_EQ(truncate_bytes(text, index).size(), floor) << index;
  }
  // This one rounds up: 2 moves on to the end of é at 3 and 7 to the end of the emoji at 10, while
  // 6 is already a boundary and stays.
  EXPECT_EQ(ceil_char_boundary(text, 2), 3u);
  EXPECT_EQ(ceil_char_boundary(text, 7), 10u);
  EXPECT_EQ(ceil_char_boundary(text, 6), 6u);
  EXPECT_EQ(truncate_scalars(text, 0), "");
  // The limit counts characters, not bytes: two of them are a and é, 3 bytes. A limit above the 4
  // present returns the text whole.
  EXPECT_EQ(truncate_scalars(text, 2), "a\xc3\xa9");
  EXPECT_EQ(truncate_scalars(text, 4), text);
  EXPECT_EQ(truncate_scalars(text, 40), text);
}

TEST(Percent, DecodesOnlyCompleteEscapes) {
  // An escape without two hex digits is copied as it stands, and reading goes on at the next
  // character. So in %%41 the first percent sign stays and the %41 after it still becomes A. A
  // plus sign is left alone here, and %00 yields a real zero byte, which is why the expected
  // string is given its length.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%", "%zz%"},
      {"%%41", "%A"},
      {"a+b", "a+b"},
      {"%2B", "+"},
      {"%00", std::string("\0", 1)},
      {"%C3%A9t%C3%A9.pdf", "\xc3\xa9t\xc3\xa9.pdf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_bytes(in), out) << in;
}

TEST(Percent, Utf8DecodingFailsWithTheDecoderMessage) {
  EXPECT_EQ(*percent_decode_utf8("R%C3%A9sum%C3%A9.docx"), "R\xc3\xa9sum\xc3\xa9.docx");
  // The lengths in the messages count decoded bytes: %E2%82 is six characters of input but a bad
  // sequence of 2 bytes.
  const std::pair<std::string, std::string> bad[] = {
      {"ab%FFcd", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"x%E2%82y", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"name%C3", "incomplete utf-8 byte sequence from index 4"},
      {"%F0%9F%98", "incomplete utf-8 byte sequence from index 0"},
      {"%ED%A0%80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [in, message] : bad) {
    auto decoded = percent_decode_utf8(in);
    ASSERT_FALSE(decoded) << in;
    EXPECT_EQ(decoded.error(), message);
  }
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xbd
  // escape.
  EXPECT_EQ(percent_decode_lossy("/a%FFb/"), "/a\xef\xbf\xbd" "b/");
}

TEST(Percent, FormUrlencodedPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("code=abc&state=x%20y"), (Pairs{{"code", "abc"}, {"state", "x y"}}));
  // Empty pieces between separators vanish, a repeated name keeps both values in order, and a name
  // without an equals sign gets an empty value.
  EXPECT_EQ(parse_form_urlencoded("a=1&&a=2&b"), (Pairs{{"a", "1"}, {"a", "2"}, {"b", ""}}));
  // A plus sign becomes a space while %2B stays a plus, so the plus signs must be replaced before
  // the escapes are decoded. Only the first equals sign splits, which leaves the second in the
  // value.
  EXPECT_EQ(parse_form_urlencoded("q=a+b%2Bc&x==y"), (Pairs{{"q", "a b+c"}, {"x", "=y"}}));
  // A bad byte turns into U+FFFD here and does not fail the parse, unlike in percent_decode_utf8.
  EXPECT_EQ(parse_form_urlencoded("e=%FF"), (Pairs{{"e", "\xef\xbf\xbd"}}));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_TRUE(parse_form_urlencoded("&&").empty());
}

}  // namespace
}  // namespace tolvek::base
