// The exact double conversions against the standard library's (shortest round-trip digits, nearest
// double), and their tables against the definitions in double_tables.hpp.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "json/double_tables.hpp"
#include "json/number_format.hpp"
#include "json/value_reader.hpp"

namespace {

using namespace tolvek::json;

// Just enough of a non-negative big integer to compare the tables with their definitions.
struct Big {
  std::vector<std::uint32_t> limbs;  // lowest first

  static Big of(std::uint64_t high, int high_shift, std::uint64_t low) {
    Big b{{static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32)}};
    b.shift_left(high_shift);
    b.add(Big{{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32)}});
    return b;
  }
  static Big power(std::uint32_t base, int exponent) {
    Big b{{1}};
    for (int i = 0; i < exponent; ++i) b.multiply(base);
    return b;
  }
  void multiply(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs) {
      const std::uint64_t t = std::uint64_t{limb} * m + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  void add(const Big& other) {
    if (limbs.size() < other.limbs.size()) limbs.resize(other.limbs.size());
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs.size(); ++i) {
      const std::uint64_t t = std::uint64_t{limbs[i]} + (i < other.limbs.size() ? other.limbs[i] : 0) + carry;
      limbs[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  void add_one() { add(Big{{1}}); }
  void shift_left(int bits) {
    for (; bits >= 32; bits -= 32) limbs.insert(limbs.begin(), 0);
    if (bits == 0) return;
    std::uint32_t carry = 0;
    for (auto& limb : limbs) {
      const std::uint32_t next = limb >> (32 - bits);
      limb = (limb << bits) | carry;
      carry = next;
    }
    if (carry) limbs.push_back(carry);
  }
  int bit_length() const {
    for (std::size_t i = limbs.size(); i-- > 0;) {
      if (limbs[i]) return static_cast<int>(i * 32) + 32 - std::countl_zero(limbs[i]);
    }
    return 0;
  }
  friend int compare(const Big& a, const Big& b) {
    const std::size_t n = std::max(a.limbs.size(), b.limbs.size());
    for (std::size_t i = n; i-- > 0;) {
      const std::uint32_t x = i < a.limbs.size() ? a.limbs[i] : 0;
      const std::uint32_t y = i < b.limbs.size() ? b.limbs[i] : 0;
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
};

// Whether a * 2^ea <= b * 2^eb.
bool at_most(Big a, int ea, Big b, int eb) {
  const int m = std::min(ea, eb);
  a.shift_left(ea - m);
  b.shift_left(eb - m);
  return compare(a, b) <= 0;
}
bool below(Big a, int ea, Big b, int eb) { return !at_most(std::move(b), eb, std::move(a), ea); }

Big plus(Big a, const Big& b) {
  a.add(b);
  return a;
}

TEST(JsonNumberTables, EveryEntryMeetsItsDefinition) {
  for (int k = tables::kTenMin; k <= tables::kTenMax; ++k) {
    const auto& e = tables::kTenInverse[k - tables::kTenMin];
    ASSERT_LT(e.low, std::uint64_t{1} << 63) << k;
    const Big g = Big::of(e.high, 63, e.low);
    EXPECT_EQ(g.bit_length(), 126) << k;
    // g - 1 <= beta < g, with beta = 10^-k * 2^s in [2^125, 2^126).
    if (k <= 0) {
      const Big ten = Big::power(10, -k);
      const int s = 126 - ten.bit_length();
      EXPECT_TRUE(below(ten, s, g, 0)) << k;
      if (s >= 0) {
        Big beta = ten;
        beta.shift_left(s);
        EXPECT_TRUE(at_most(g, 0, plus(beta, Big{{1}}), 0)) << k;
      } else {
        // g <= ten / 2^-s + 1  <=>  g * 2^-s <= ten + 2^-s
        EXPECT_TRUE(at_most(g, -s, plus(ten, Big::power(2, -s)), 0)) << k;
      }
    } else {
      // beta = 2^s / 10^k: (g - 1) * 10^k <= 2^s < g * 10^k.
      const Big ten = Big::power(10, k);
      const Big two_s = Big::power(2, 125 + ten.bit_length());
      Big g_ten = g;
      for (int i = 0; i < k; ++i) g_ten.multiply(10);
      EXPECT_TRUE(at_most(g_ten, 0, plus(two_s, ten), 0)) << k;
      EXPECT_TRUE(below(two_s, 0, g_ten, 0)) << k;
    }
  }
  for (int q = tables::kFiveMin; q <= tables::kFiveMax; ++q) {
    const auto& e = tables::kFive[q - tables::kFiveMin];
    ASSERT_GE(e.high, std::uint64_t{1} << 63) << q;
    const Big c = Big::of(e.high, 64, e.low);
    if (q >= 0) {
      // c <= 5^q * 2^s < c + 1
      const Big five = Big::power(5, q);
      const int s = 128 - five.bit_length();
      EXPECT_TRUE(at_most(c, 0, five, s)) << q;
      EXPECT_TRUE(below(five, s, plus(c, Big{{1}}), 0)) << q;
    } else {
      // f = floor(2^s / 5^-q) in [2^127, 2^128), and c = f + 1 for q >= -27, c = f below:
      // (c - up) * 5^-q <= 2^s < (c - up + 1) * 5^-q.
      const Big five = Big::power(5, -q);
      const int s = 127 + five.bit_length();
      Big c_five = c;
      for (int i = 0; i < -q; ++i) c_five.multiply(5);
      const Big two_s = Big::power(2, s);
      if (q >= -27) {
        EXPECT_TRUE(at_most(c_five, 0, plus(two_s, five), 0)) << q;
        EXPECT_TRUE(below(two_s, 0, c_five, 0)) << q;
      } else {
        EXPECT_TRUE(at_most(c_five, 0, two_s, 0)) << q;
        EXPECT_TRUE(below(two_s, 0, plus(c_five, five), 0)) << q;
      }
    }
  }
}

// The digits and exponent of the standard library's shortest scientific spelling.
ShortestDecimal standard_shortest(double value) {
  char buf[40];
  const char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
  ShortestDecimal d;
  const char* p = buf;
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    d.digits = d.digits * 10 + static_cast<std::uint64_t>(*p - '0');
    ++count;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  d.exponent = exponent - (count - 1);
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  return d;
}

TEST(JsonNumberConversion, ShortestDigitsAreTheStandardLibrarys) {
  std::vector<double> values;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300000; ++i) values.push_back(std::bit_cast<double>(rng() & 0x7FFFFFFFFFFFFFFFULL));
  for (int i = 0; i < 100000; ++i) values.push_back(static_cast<double>(rng() % 100000000) / 997.0);
  for (int i = 0; i < 100000; ++i) values.push_back(static_cast<double>(rng() % 1000000) * 1e-12);
  // Both sides of every power of two (where the interval below is narrower), the subnormals that
  // need a tenfold scale, the ends of the range, and integers around 2^53.
  for (std::uint64_t e = 0; e < 2047; ++e) {
    for (std::uint64_t f : {0ULL, 1ULL, 2ULL, 3ULL, 0xFFFFFFFFFFFFFULL}) values.push_back(std::bit_cast<double>((e << 52) | f));
  }
  for (double v : {9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 1e23, 5e-324, 1.7976931348623157e308})
    values.push_back(v);
  for (double v : values) {
    if (v == 0 || !std::isfinite(v)) continue;
    const ShortestDecimal ours = shortest_decimal(v);
    const ShortestDecimal standard = standard_shortest(v);
    ASSERT_EQ(ours.digits, standard.digits) << std::hexfloat << v;
    ASSERT_EQ(ours.exponent, standard.exponent) << std::hexfloat << v;
  }
}

TEST(JsonNumberConversion, DecimalsOfEveryLengthReadAsTheStandardLibraryReadsThem) {
  std::mt19937_64 rng(9);
  std::vector<std::string> texts;
  for (int i = 0; i < 200000; ++i) {
    // 1 to 19 significant digits (all of them kept by the quick path) at any scale.
    std::string t = std::to_string(rng() % 10000000000000000000ULL).substr(0, 1 + rng() % 19);
    const int digits = static_cast<int>(t.size());
    const int point = static_cast<int>(rng() % static_cast<std::uint64_t>(digits + 1));
    if (point < digits) t.insert(static_cast<std::size_t>(point == 0 ? 0 : point), point == 0 ? "0." : ".");
    if (rng() % 2) t += "e" + std::to_string(static_cast<int>(rng() % 660) - 330);
    texts.push_back(t);
  }
  // Halfway points between neighbouring doubles and their closest 17- to 19-digit neighbours.
  for (int i = 0; i < 100000; ++i) {
    const double d = std::bit_cast<double>(rng() % 0x7FE0000000000000ULL);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.18e", d);
    texts.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%.16e", d);
    texts.emplace_back(buf);
  }
  for (const char* t : {"9007199254740993", "9007199254740993.0", "2.2250738585072011e-308", "2.2250738585072014e-308",
                        "1.7976931348623157e308", "4.9406564584124654e-324", "0.1e-400", "123456789012345678e-20",
                        "7.2057594037927933e16", "1e-342", "1e308", "8.98846567431158e307"})
    texts.emplace_back(t);
  for (const auto& t : texts) {
    double standard = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), standard);
    auto ours = parse(t);
    if (r.ec == std::errc::result_out_of_range) {
      // Outside the double range: the reader's own rule (zero below, a failure above).
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << t;
    ASSERT_TRUE(ours->is_double() || ours->is_int64() || ours->is_uint64()) << t;
    const double got = ours->is_double() ? ours->get_double() : ours->to_number<double>();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(standard)) << t;
  }
}

// A value read alone (the text ends right after it) and the same value among many in an array or
// an object (with plenty of text after it) take different ways through the reader; both must give
// the same type and bits, and the doubles those of the standard library.
TEST(JsonNumberConversion, NumbersAmongManyReadAsTheyReadAlone) {
  std::mt19937_64 rng(21);
  std::vector<std::string> texts;
  for (int i = 0; i < 60000; ++i) {
    std::string t = std::to_string(rng() % 10000000000000000000ULL).substr(0, 1 + rng() % 19);
    const int digits = static_cast<int>(t.size());
    const int point = static_cast<int>(rng() % static_cast<std::uint64_t>(digits + 1));
    if (point < digits) t.insert(static_cast<std::size_t>(point == 0 ? 0 : point), point == 0 ? "0." : ".");
    if (rng() % 3 == 0) t += (rng() % 2 ? "e" : "E") + std::string(rng() % 2 ? "-" : "+") + std::to_string(rng() % 330);
    if (rng() % 2) t.insert(0, "-");
    texts.push_back(t);
  }
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", std::bit_cast<double>(rng() % 0x7FE0000000000000ULL));
    texts.emplace_back(buf);
    texts.push_back(std::to_string(rng()));
    texts.push_back(std::to_string(static_cast<std::int64_t>(rng())));
  }
  // The ends of the integer types, twenty digits and more, zeros, long exponents and fractions.
  for (const char* t : {"0", "-0", "0.0", "-0.0", "0e5", "-0.000e-2", "18446744073709551615", "18446744073709551616",
                        "10000000000000000000", "9999999999999999999", "99999999999999999999", "29999999999999999999",
                        "-9223372036854775808", "-9223372036854775809", "-18446744073709551615",
                        "123456789012345678901234", "1.2345678901234567890", "0.1234567890123456789",
                        "1234567890123456789.5", "1e0009", "1e00009", "1e-9999", "9007199254740993", "4.9e-324",
                        "2.2250738585072011e-308", "1.7976931348623157e308", "0.000000000000000000000001"})
    texts.emplace_back(t);
  std::erase_if(texts, [](const std::string& t) {
    double d;
    return std::from_chars(t.data(), t.data() + t.size(), d).ec == std::errc::result_out_of_range &&
           !parse(t).has_value();
  });
  std::string array = "[";
  std::string object = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    array += texts[i] + ",";
    object += "\"k" + std::to_string(i) + "\":" + texts[i] + ",";
  }
  array.back() = ']';
  object.back() = '}';
  const auto in_array = parse(array);
  const auto in_object = parse(object);
  ASSERT_TRUE(in_array.has_value()) << in_array.error();
  ASSERT_TRUE(in_object.has_value()) << in_object.error();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto alone = parse(texts[i]);
    ASSERT_TRUE(alone.has_value()) << texts[i];
    for (const boost::json::value* among : {&in_array->as_array()[i], &in_object->as_object().begin()[i].value()}) {
      ASSERT_EQ(among->kind(), alone->kind()) << texts[i];
      if (alone->is_double()) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(among->get_double()), std::bit_cast<std::uint64_t>(alone->get_double()))
            << texts[i];
        double standard = 0;
        if (std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), standard).ec == std::errc{}) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(among->get_double()), std::bit_cast<std::uint64_t>(standard)) << texts[i];
        }
      } else {
        ASSERT_EQ(*among, *alone) << texts[i];
      }
    }
  }
}

// A malformed number with more text after it fails with the same text and position as when the
// text ends soon after it.
TEST(JsonNumberConversion, MalformedNumbersAmongManyFailAsTheyFailAlone) {
  std::string padding;
  for (int i = 0; i < 40; ++i) padding += ",12.5";
  for (const char* bad : {"01", "-", "--1", "-a", "1.", "1.e5", ".5", "1e", "1e+", "1E-", "1.5e", "00.1", "-01",
                          "1e400", "-1e400", "1/2", "1.2.3", "1e5e5", "1-2", "1+2", "12345678901234567890123e99999"}) {
    const std::string short_text = "[" + std::string(bad) + ",1]";
    const std::string long_text = "[" + std::string(bad) + padding + "]";
    const std::string short_member = "{\"a\":" + std::string(bad) + ",\"b\":1}";
    const std::string long_member = "{\"a\":" + std::string(bad) + ",\"b\":1" + padding + "}";
    const auto a = parse(short_text);
    const auto b = parse(long_text);
    ASSERT_FALSE(a.has_value()) << bad;
    ASSERT_FALSE(b.has_value()) << bad;
    EXPECT_EQ(b.error(), a.error()) << bad;
    const auto c = parse(short_member);
    const auto d = parse(long_member);
    ASSERT_FALSE(c.has_value()) << bad;
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_EQ(d.error(), c.error()) << bad;
  }
}

}  // namespace
