// SipHash vectors, the monotonic clock and RFC 3339 reading and writing.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/rfc3339.hpp"
#include "base/siphash.hpp"

namespace tolvek::base {
namespace {

// Gives the bytes 0, 1, 2 up to n-1. Appending byte by byte keeps the leading zero as data, where
// a C string would end at it.
std::string sequence(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The reference vectors of the SipHash paper and its reference code: key 00 01 .. 0f, message
// 00 01 .. (n-1).
TEST(SipHash, TwoFourMatchesTheReferenceVectors) {
  // The two key words hold the key bytes in little-endian order: bytes 00 to 07 become
  // 0x0706050403020100, with byte 00 lowest.
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const std::uint64_t expected[] = {
      0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
      0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
      0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
      0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
  };
  // The index is also the message length. Lengths 0 to 15 cover the empty message, each possible
  // tail of a first 8-byte word, one full word, and one word with each tail behind it.
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(siphash24(key, sequence(n)), expected[n]) << n;
  }
}

// SipHash-1-3 with both keys 0, the form of the keyed tables. Values from CPython 3.11, whose bytes
// hash is SipHash-1-3 with an all-zero key under PYTHONHASHSEED=0.
TEST(SipHash, OneThreeWithZeroKeys) {
  // The texts lie around the 8-byte word size: 7 and 8 bytes, then 15 and 16. The generated
  // sequences add bytes that are not text, a leading zero among them.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"ab", 0x555508cbc6add439ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghijklmno", 0x1fd27a29b0e9dc7aULL},
      {"abcdefghijklmnop", 0x94f60d3d29e6a312ULL},
      {sequence(15), 0xf30eb725bb91c9eaULL},
      {sequence(64), 0x75e05fd5bbc870c6ULL},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(siphash13(SipKey{}, text), value) << text.size();
}

// Feeding a message in pieces must give the hash of the whole, wherever the cuts fall, so bytes
// left over from one write have to join up with those of the next.
TEST(SipHash, IncrementalEqualsOneShotForEverySplit) {
  const std::string text = sequence(40);
  const SipKey key{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const std::uint64_t whole = siphash13(key, text);
  // The cuts a and b make three pieces: [0, a), [a, b) and [b, 40). With a = 0 the first write is
  // empty, and with b = a the middle one is, so empty writes must change nothing.
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); b += 3) {
      // The rounds 1 and 3 have to match siphash13, which gave the expected value.
      SipHasher hasher(key, 1, 3);
      hasher.write(std::string_view(text).substr(0, a));
      hasher.write(std::string_view(text).substr(a, b - a));
      hasher.write(std::string_view(text).substr(b));
      ASSERT_EQ(hasher.finish(), whole) << a << " " << b;
    }
  }
  // The same text under another key must hash differently, which would fail if the key were
  // ignored.
  EXPECT_NE(siphash13(key, text), siphash13(SipKey{}, text));
}

TEST(MonotonicClock, NeverGoesBackAndCountsRealTime) {
  const std::uint64_t first = performance_counter_now();
  ASSERT_NE(first, 0u);
  std::uint64_t last = first;
  for (int i = 0; i < 10'000; ++i) {
    const std::uint64_t now = performance_counter_now();
    // Equal readings are allowed, since two calls close together may fall on the same tick.
    ASSERT_GE(now, last);
    last = now;
  }
  // Against the process's steady clock: 20 ms of sleep is at least 20 ms on ours.
  const auto steady_start = std::chrono::steady_clock::now();
  // Our clock is read inside the two steady clock readings, so the steady interval encloses ours.
  // That order is what makes the upper bound below hold; the extra 1,000,000 ns allows for a small
  // difference between the clocks.
  const std::uint64_t start = system_monotonic_clock().now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t elapsed = system_monotonic_clock().now_ns() - start;
  const auto steady_elapsed = std::chrono::steady_clock::now() - steady_start;
  EXPECT_GE(elapsed, 20'000'000u);
  EXPECT_LE(elapsed, static_cast<std::uint64_t>(std::chrono::nanoseconds(steady_elapsed).count()) + 1'000'000u);

  const auto boot = BootClock::now();
  // The raw counts are compared directly, which makes sense only if BootClock counts in the same
  // unit and from the same origin as performance_counter_now.
  EXPECT_GE(static_cast<std::uint64_t>(boot.time_since_epoch().count()), last);

  FakeMonotonicClock fake(5);
  // The fake is read through the base class, as code that takes a clock would see it. Starting at
  // 5 ns and advancing 2 ms gives 2 * 1,000,000 + 5.
  const MonotonicClock& clock = fake;
  fake.advance_ms(2);
  EXPECT_EQ(clock.now_ns(), 2'000'005u);
}

// An instant is whole seconds from 1970 plus nanoseconds that count forward from that second, also
// before 1970: one millisecond before the epoch is -1 and 999,000,000, not 0 and a negative part.
struct ParseCase {
  std::string text;
  std::int64_t seconds;
  std::uint32_t nanos;
};

TEST(Rfc3339, ParsesTheAcceptedForms) {
  // An offset is subtracted to reach UTC, so 09:08:09+02:00 and 02:38:09-04:30 are both 07:08:09Z.
  // In the last case 00:30 is 1800 s and +23:59 is 86340 s, which moves the instant back into the
  // previous day. A leap second :60 has no number of its own and becomes the last nanosecond of
  // second 59.
  const ParseCase cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-05-06T07:08:09.123Z", 1714979289, 123'000'000},
      {"2024-05-06t07:08:09.123z", 1714979289, 123'000'000},
      {"2024-05-06 07:08:09.123Z", 1714979289, 123'000'000},
      {"2024-05-06T09:08:09.123+02:00", 1714979289, 123'000'000},
      {"2024-05-06T02:38:09.123-04:30", 1714979289, 123'000'000},
      {"2024-05-06T07:08:09-00:00", 1714979289, 0},
      {"2024-05-06T07:08:09.5Z", 1714979289, 500'000'000},
      {"2024-05-06T07:08:09.123456789Z", 1714979289, 123'456'789},
      {"2024-05-06T07:08:09.1234567891Z", 1714979289, 123'456'789},  // past nanoseconds: dropped
      {"2024-02-29T23:59:59Z", 1709251199, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0},
      {"1969-12-31T23:59:59.999Z", -1, 999'000'000},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
      {"2016-12-31T23:59:60Z", 1483228799, 999'999'999},
      {"2024-01-01T00:30:00+23:59", 1704067200 + 1800 - 86340, 0},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
  // Digits below a millisecond are cut off, not rounded: .123999 gives 123, not 124.
  EXPECT_EQ(unix_ms(*parse_rfc3339("2024-05-06T07:08:09.123999Z")), 1714979289123);
}

TEST(Rfc3339, RefusesEverythingElse) {
  // Each text breaks one part of the form or the calendar. Next to the accepted cases, 1900 has no
  // 29 February though 2000 has one, second 61 is refused though 60 is read, and an offset needs
  // its colon and both of its halves.
  const char* bad[] = {
      "",
      "2024-05-06",
      "2024-05-06T07:08:09",           // no offset
      "2024-05-06T07:08Z",             // no seconds
      "2024-05-06X07:08:09Z",
      "2024-5-06T07:08:09Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2023-02-29T00:00:00Z",          // not a leap year
      "1900-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-05-06T24:00:00Z",
      "2024-05-06T23:60:00Z",
      "2024-05-06T23:59:61Z",
      "2024-05-06T07:08:09.Z",
      "2024-05-06T07:08:09+0200",
      "2024-05-06T07:08:09+02",
      "2024-05-06T07:08:09+24:00",
      "2024-05-06T07:08:09+02:60",
      "2024-05-06T07:08:09Z ",
      " 2024-05-06T07:08:09Z",
      "2024-05-06T07:08:09UTC",
      "1714979289",
      "+2024-05-06T07:08:09Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Rfc3339, FormatsThePrecisionsInUse) {
  // The nanoseconds end in digits that rounding could change, so the shorter forms below show what
  // each precision drops.
  const UtcTime t{1714979289, 123'456'789};
  EXPECT_EQ(format_rfc3339_millis(t), "2024-05-06T07:08:09.123Z");
  EXPECT_EQ(format_rfc3339_millis(t).size(), 24u);
  EXPECT_EQ(format_rfc3339_nanos(t), "2024-05-06T07:08:09.123456789Z");
  EXPECT_EQ(format_rfc3339_seconds(t), "2024-05-06T07:08:09Z");
  EXPECT_EQ(format_rfc3339_millis(UtcTime{0, 0}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_millis(UtcTime{-1, 999'000'000}), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_millis(UtcTime{1709251199, 7'000'000}), "2024-02-29T23:59:59.007Z");

  // The automatic form writes 0, 3, 6 or 9 digits, the fewest that lose nothing. So 100,000,000 ns
  // is .100 and not .1, and 123,400,000 ns needs six digits because 400 microseconds remain after
  // the milliseconds.
  const std::pair<std::uint32_t, std::string> auto_cases[] = {
      {0, "2024-05-06T07:08:09Z"},
      {100'000'000, "2024-05-06T07:08:09.100Z"},
      {123'000'000, "2024-05-06T07:08:09.123Z"},
      {123'400'000, "2024-05-06T07:08:09.123400Z"},
      {1'000, "2024-05-06T07:08:09.000001Z"},
      {1, "2024-05-06T07:08:09.000000001Z"},
      {123'456'780, "2024-05-06T07:08:09.123456780Z"},
  };
  for (const auto& [nanos, text] : auto_cases) {
    EXPECT_EQ(format_rfc3339_auto(UtcTime{1714979289, nanos}), text);
    // Each automatic form must read back to the same instant, so choosing fewer digits never costs
    // precision in these cases.
    EXPECT_EQ(*parse_rfc3339(text), (UtcTime{1714979289, nanos}));
  }
}

TEST(Rfc3339, RoundTripsAcrossCenturies) {
  // The bounds are the first second of year 1 and the last of year 9999. A step of 397 days, 1
  // hour and 7 seconds moves the day, month and time of day along together, so about 9,200 varied
  // instants are tried.
  for (std::int64_t s = -62135596800; s <= 253402300799; s += 86400 * 397 + 3607) {
    // 42 ms has to be written as .042, so a lost leading zero would read back as a different
    // instant.
    const UtcTime t{s, 42'000'000};
    auto back = parse_rfc3339(format_rfc3339_millis(t));
    ASSERT_TRUE(back) << format_rfc3339_millis(t);
    ASSERT_EQ(*back, t) << format_rfc3339_millis(t);
  }
}

}  // namespace
}  // namespace tolvek::base
