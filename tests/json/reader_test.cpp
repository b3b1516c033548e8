/*
 * Checks the JSON reader: its error texts and positions, its nesting limit, the number type it
 * chooses, its string decoding and its handling of repeated keys and blanks. Where the right
 * answer can be listed, the tests use tables. Elsewhere they build many random texts from a fixed
 * seed and compare the reader with std::from_chars, with text decoded alongside, or with a second
 * read of the same content in other surroundings. The last test uses a TextReader directly, to
 * show that one value can be read without claiming the rest of the text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/value_reader.hpp"
#include "json/writer.hpp"

namespace tolvek::json {
namespace {

// An input paired with the complete message it must produce, position included.
struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(JsonReader, SyntaxFailuresNameTheProblemAndItsPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n  x", "trailing characters at line 2 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,,", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83d\"", "lone surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83dx\"", "lone surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\n\"", "lone surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{\"a\":[1,{\"b\":}]}", "expected value at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

TEST(JsonReader, NestingStopsAtTheLimit) {
  // 127 open levels are the most that is accepted, and the 128th opening bracket fails as soon as
  // it is reached, whether or not the text closes it.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto value = parse(deep);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level takes five characters, so the 128th brace stands at 127 * 5 + 1 = 636, the column
  // expected below.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error(), "recursion limit exceeded at line 1 column 636");
  // A text that nests far deeper fails the same way, without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonReader, NumbersKeepTheirClass) {
  // Integers become int64 when they fit, uint64 when they lie above that range, and double beyond
  // 18446744073709551615 or below INT64_MIN. A point or an exponent makes a double even of a whole
  // number such as 1.0 or 1e2. `-0` has neither and stays an integer, and 1e-400 is too small for
  // a double and reads as zero instead of failing.
  auto v = parse("[0, 5, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, "
                 "-9223372036854775809, 1.0, 1e2, -0, 1e-400, 2.5E+3]");
  ASSERT_TRUE(v) << v.error();
  const auto& a = v->get_array();
  // as_int64 and its siblings throw when the value holds another kind, so these lines check the
  // type as well as the number.
  EXPECT_EQ(a[0].as_int64(), 0);
  EXPECT_EQ(a[1].as_int64(), 5);
  EXPECT_EQ(a[2].as_uint64(), 18446744073709551615ULL);
  EXPECT_EQ(a[3].as_double(), 18446744073709551616.0);
  EXPECT_EQ(a[4].as_int64(), -1);
  EXPECT_EQ(a[5].as_int64(), INT64_MIN);
  EXPECT_TRUE(a[6].is_double());
  EXPECT_TRUE(a[7].is_double());
  EXPECT_EQ(a[8].as_double(), 100.0);
  EXPECT_TRUE(a[9].is_int64());
  EXPECT_EQ(a[10].as_double(), 0.0);
  EXPECT_EQ(a[11].as_double(), 2500.0);
}

TEST(JsonReader, DecimalsReadAsTheNearestDouble) {
  // Every spelling, the short ones that take the quick conversion and the long ones that do not,
  // reads as exactly the double a full conversion gives.
  std::mt19937_64 rng(5);
  const char* const fixed[] = {"0.1", "0.3", "-0.0", "0.0", "9007199254740993.0", "9007199254740992.5",
                               "1e22", "1e23", "4.35e-22", "123456789012345678.5", "2.2250738585072014e-308",
                               "1.7976931348623157e308", "5e-324", "0.000000000000000000000000001", "8.98846567431158e307"};
  std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 20000; ++i) {
    std::string t = (rng() % 2) ? "-" : "";
    // The random modulus runs from 2^0 to 2^59, which spreads the values over many lengths; a
    // single large modulus would give almost only long numbers.
    t += std::to_string(rng() % (std::uint64_t{1} << (rng() % 60)));
    if (rng() % 4 != 0) t += "." + std::to_string(rng() % 100000000000ULL);
    // Exponents run from -35 to 34 and are added to about a third of the texts.
    if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 70) - 35);
    texts.push_back(std::move(t));
  }
  for (const auto& t : texts) {
    auto v = parse("[" + t + "]");
    ASSERT_TRUE(v) << t << ": " << v.error();
    const auto& element = v->get_array().at(0);
    // This is a text that got neither a fraction nor an exponent. The reader gives an integer for
    // it, so there is no double to compare.
    if (!element.is_double()) continue;  // a plain integer
    double expected = 0;
    std::from_chars(t.data(), t.data() + t.size(), expected);
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(element.get_double()), std::bit_cast<std::uint64_t>(expected)) << t;
  }
}

TEST(JsonReader, LongDecimalsAndHalfwayCasesReadAsTheNearestDouble) {
  // Sixteen to twenty significant digits at every scale, and decimals that lie exactly halfway
  // between two doubles (ties go to the even one), each compared bit for bit with a full conversion.
  std::mt19937_64 rng(17);
  // From 2^52 to 2^53 neighbouring doubles are 1 apart, so 4503599627370497.5 is a tie and goes to
  // the even 4503599627370498, while 4503599627370496.5 goes down to 4503599627370496.
  // 18014398509481986 is 2^54 + 2, halfway in a gap of 4.
  std::vector<std::string> texts = {"4503599627370497.5", "4503599627370496.5", "18014398509481985.0",
                                    "18014398509481986e0", "1801439850948198.6e1", "9223372036854775807.0",
                                    "18446744073709551615.0", "0.1234567890123456789", "1234567890123456789e-19"};
  // Spells the digits with the point moved left by the given number of places, then an exponent
  // unless it is zero, and a random sign in front. The sign takes a draw from rng, so adding or
  // removing a call changes the texts that follow.
  auto spell = [&](std::uint64_t digits_value, int point_from_right, int exponent) {
    std::string d = std::to_string(digits_value);
    if (point_from_right > 0) {
      // Pads with zeros so that one digit is left before the point, as JSON requires: 5 with two
      // places becomes `005` and then `0.05`.
      if (static_cast<int>(d.size()) <= point_from_right) d.insert(0, point_from_right - d.size() + 1, '0');
      d.insert(d.size() - point_from_right, ".");
    } else {
      // Without this a text with no exponent would be read as an integer, and the check for a
      // double below would fail.
      d += ".0";
    }
    if (exponent != 0) d += "e" + std::to_string(exponent);
    return (rng() % 2 ? "-" : "") + d;
  };
  for (int i = 0; i < 100000; ++i) {
    // Any digits, with the point anywhere and an exponent.
    const std::uint64_t digits_value = rng() >> (rng() % 14);
    // The point moves by 0 to 21 places and the exponent lies between -20 and 20, which keeps
    // these values well inside the range of a double.
    texts.push_back(spell(digits_value, static_cast<int>(rng() % 22), static_cast<int>(rng() % 41) - 20));
    // Exactly halfway between two neighbouring doubles from 2^52 up: an integer (or, below 2^53,
    // an integer and a half) spelled with its point moved and an exponent to make up for it.
    const int binade = 53 + static_cast<int>(rng() % 11);
    // Sets the leading bit and 52 random bits below it, shifted so that the result is exactly a
    // double. In this binade neighbouring doubles are 2^(binade - 52) apart.
    const std::uint64_t below = (std::uint64_t{1} << binade) | ((rng() & ((std::uint64_t{1} << 52) - 1)) << (binade - 52));
    // Adds half of that gap. For binade 53 the gap is 2 and this adds 1; even for binade 63 the
    // sum stays within 64 bits, because the low bits of `below` are zero.
    const std::uint64_t halfway = below + (std::uint64_t{1} << (binade - 53));
    const int shift = static_cast<int>(rng() % 19);
    // Using the shift for both the point and the exponent leaves the value unchanged:
    // 18014398509481986 with shift 1 becomes 1801439850948198.6e1.
    texts.push_back(spell(halfway, shift, shift));
    // Multiplying by 10 and adding 5 puts a final digit 5 behind the point, giving n.5 with n
    // between 2^52 and 2^53, where doubles are 1 apart.
    const std::uint64_t half_up = ((std::uint64_t{1} << 52) | (rng() & ((std::uint64_t{1} << 52) - 1))) * 10 + 5;
    texts.push_back(spell(half_up, 1, 0));
    // The nineteen-digit decimals just above and just below a halfway point between two doubles
    // in [0.5, 1), (2n + 1) / 2^54: they differ from it by less than a part in 2^62.
    const std::uint64_t odd = (std::uint64_t{1} << 53) | (rng() & ((std::uint64_t{1} << 53) - 1)) | 1;
    // The power becomes 5^19. Since 10^19 is 2^19 * 5^19, odd / 2^54 times 10^19 equals odd * 5^19
    // / 2^35, which is why the shifts below are by 35. The product needs about 98 bits, hence the
    // 128-bit type.
    unsigned __int128 power = 1;
    for (int k = 0; k < 19; ++k) power *= 5;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(odd) * power;  // halfway * 10^19 * 2^35
    // Adding 2^35 - 1 before the shift rounds up, and the plain shift below rounds down. The
    // product is odd, so the division is never exact and the two results are neighbours on either
    // side of the halfway point.
    const auto above = static_cast<std::uint64_t>((scaled + (std::uint64_t{1} << 35) - 1) >> 35);
    const auto under = static_cast<std::uint64_t>(scaled >> 35);
    texts.push_back(spell(above, 19, 0));
    texts.push_back(spell(under, 19, 0));
  }
  for (const auto& t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v) << t << ": " << v.error();
    // Every text here has a point or an exponent, so an integer would mean that the reader chose
    // the wrong type.
    ASSERT_TRUE(v->is_double()) << t;
    double expected = 0;
    std::from_chars(t.data(), t.data() + t.size(), expected);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v->get_double()), std::bit_cast<std::uint64_t>(expected)) << t;
  }
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀", "\u0000x", ""])");
  ASSERT_TRUE(v) << v.error();
  const auto& a = v->get_array();
  EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "é€😀");
  EXPECT_EQ(a[2].as_string(), "é€😀");
  // The length is given because the text starts with a NUL, at which a plain C string would end.
  EXPECT_EQ(a[3].as_string(), std::string_view("\0x", 2));
  EXPECT_EQ(a[4].as_string(), "");
}

TEST(JsonReader, EscapedTextsDecodeWhateverTheirLengthAndMix) {
  // Escapes of every form among plain runs, in strings from a few bytes to many kilobytes (the
  // decoded text grows through many sizes), each read back as the text it spells. A bad escape
  // after a long decoded prefix fails as it does alone.
  const std::pair<std::string, std::string> pieces[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\u0041", "A"},
      {"\\u00e9", "é"},
      {"\\u00C9", "É"},
      {"\\u20ac", "€"},
      {"\\u0000", std::string(1, '\0')},
      {"\\ud83d\\ude00", "😀"},
      {"东", "东"},
      {"ab", "ab"},
      {std::string(3000, 'p'), std::string(3000, 'p')},
  };
  std::mt19937_64 rng(31);
  for (int i = 0; i < 3000; ++i) {
    // The JSON spelling and the text it stands for grow side by side from the same pieces, so the
    // expected result does not depend on the reader.
    std::string json = "\"";
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      // The long run is rare, so that most strings are short.
      const auto& [escaped, decoded] = pieces[rng() % (rng() % 8 == 0 ? std::size(pieces) : std::size(pieces) - 1)];
      json += escaped;
      text += decoded;
    }
    json += "\"";
    auto v = parse(json);
    ASSERT_TRUE(v) << v.error() << " in " << json.substr(0, 60);
    ASSERT_EQ(v->as_string(), text) << json.substr(0, 60);
  }
  // An escape at each end of a long plain run means that much text has already been decoded when
  // the bad escape is met.
  const std::string prefix = "\\n" + std::string(5000, 'x') + "\\u00e9";
  for (const std::string bad : {"\\ud83d x", "\\ude00", "\\ud83d\\u0041", "\\u12g4", "\\q", "\\u12"}) {
    const auto alone = parse("\"" + bad + "\"");
    const auto late = parse("\"" + prefix + bad + "\"");
    ASSERT_FALSE(alone) << bad;
    ASSERT_FALSE(late) << bad;
    // Only the part before ` at ` is compared, because the prefix moves the column.
    EXPECT_EQ(late.error().substr(0, late.error().find(" at ")), alone.error().substr(0, alone.error().find(" at ")))
        << bad;
  }
}

TEST(JsonReader, AStringReadsTheSameWhateverFollowsIt) {
  // Strings of any mix read with many bytes after them (where short ones are looked at a block at a
  // time) give the value or failure they give at the very end of the text.
  std::mt19937_64 rng(29);
  const std::string parts[] = {"a", "plain", "\\\"", "\\n", "\\u00e9", "é", "東", "😀", "\"", "\x01", "\xff", "\\x",
                               "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3"};
  for (int i = 0; i < 20000; ++i) {
    std::string body;
    const int count = static_cast<int>(rng() % 8);
    // The first eight parts are valid in any combination, and three draws in four are limited to
    // them. The other draws may add a raw quote that ends the string early, a control character,
    // an unknown escape or malformed UTF-8.
    for (int k = 0; k < count; ++k) body += parts[rng() % (rng() % 4 == 0 ? std::size(parts) : 8)];
    const auto at_end = parse("[\"" + body + "\"]");
    // The blanks stand after the closing quote, where they do not alter the value or the position
    // of a failure, so even the columns must match.
    const auto followed = parse("[\"" + body + "\"" + std::string(20, ' ') + "]");
    ASSERT_EQ(at_end.has_value(), followed.has_value()) << body;
    if (at_end) {
      EXPECT_EQ(serialize(*at_end), serialize(*followed)) << body;
    } else {
      EXPECT_EQ(at_end.error(), followed.error()) << body;
    }
  }
}

TEST(JsonReader, ADocumentInOneArenaReadsTheSame) {
  const std::string text = R"({"a":[1,-2,3.5,"x\u00e9",{"b":null,"c":[true,false]}],"long":")" +
                           std::string(5000, 'y') + R"("})";
  auto plain = parse(text);
  auto arena = parse_document(text);
  ASSERT_TRUE(plain && arena);
  EXPECT_EQ(serialize(*arena), serialize(*plain));
  // The two values must use different memory resources; otherwise the comparison above would say
  // nothing about the arena.
  EXPECT_NE(arena->storage().get(), plain->storage().get());
  EXPECT_EQ(parse_document("[1,]").error(), parse("[1,]").error());
}

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // The later value replaces the earlier one in place, so `a` stays ahead of `b`. This differs
  // from reading a Mutation from text, where a repeated field is an error.
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(serialize(*v), R"({"a":3,"b":2})");
}

TEST(JsonReader, BlanksAroundTokensAreAllowed) {
  auto v = parse(" \t\r\n{ \"a\" : [ 1 , true , null ] , \"b\" : { } } \n");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(serialize(*v), R"({"a":[1,true,null],"b":{}})");
}

TEST(JsonReader, ReadsOneValueAndStaysAfterIt) {
  TextReader reader(R"({"a":1} [2])");
  auto first = read_value(reader);
  ASSERT_TRUE(first);
  // The object takes seven characters, and the blank after it is left unread. The second read
  // skips that blank itself, and finish() then succeeds because nothing remains.
  EXPECT_EQ(reader.offset(), 7u);
  auto second = read_value(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(serialize(*second), "[2]");
  EXPECT_TRUE(reader.finish());
}

}  // namespace
}  // namespace tolvek::json
