#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>
#include <limits>
#include <string>
#include <utility>

#include <boost/json/serializer.hpp>

#include "json/number_format.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"

namespace tolvek::json {
namespace {

TEST(JsonWriter, FloatsAreShortestWithTheirSpelling) {
  const std::pair<double, std::string> cases[] = {
      {1280.0, "1280.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123.456e20, "1.23456e+22"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_double(value), text) << text;
    // The spelling reads back to the same value.
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->as_double(), value) << text;
  }
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
  std::string out;
  TextWriter w(out);
  w.begin_array();
  w.f64(std::numeric_limits<double>::infinity());
  w.f64(-std::numeric_limits<double>::infinity());
  w.f64(std::nan(""));
  w.end_array();
  EXPECT_EQ(out, "[null,null,null]");
}

TEST(JsonWriter, IntegersInFull) {
  std::string out;
  TextWriter w(out);
  w.begin_array();
  w.u64(18446744073709551615ULL);
  w.i64(INT64_MIN);
  w.i64(0);
  w.end_array();
  EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,0]");
  out.clear();
  TextWriter wide(out);
  wide.begin_array();
  wide.u128(static_cast<unsigned __int128>(UINT64_MAX) * 1000 + 7);
  wide.u128(0);
  wide.end_array();
  EXPECT_EQ(out, "[18446744073709551615007,0]");
}

TEST(JsonWriter, QuickSpellingOfShortDecimalsIsTheShortestOne) {
  // The quick path for values with few decimals gives the full conversion's spelling, whatever
  // the value: short decimals of every scale, whole values, and doubles of any bits.
  std::mt19937_64 rng(3);
  std::vector<double> values = {0.1, 0.3, 1e-5, 1.5e-5, 9.99999e-6, 123.456, 1e15, 999999999999999.9, 0.07,
                                1125899906842623.5, 4503599627370497.0, 2.675, 1.005, 5e-324};
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(rng() % 12));
    switch (i % 3) {
      case 0: values.push_back(static_cast<double>(rng() % 100000000) / scale); break;
      case 1: values.push_back(static_cast<double>(rng() % 1000000000000ULL) * std::pow(10.0, -static_cast<int>(rng() % 20))); break;
      default: {
        const double d = std::bit_cast<double>(rng());
        if (std::isfinite(d)) values.push_back(d);
      }
    }
  }
  for (double v : values) {
    for (double signed_value : {v, -v}) {
      ASSERT_EQ(format_double(signed_value), format_double_exhaustively(signed_value)) << signed_value;
    }
  }
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  std::string text = "a\"b\\c\b\f\n\r\t\x01\x1f/\x7f é€😀 and a long tail to pass the word loop";
  std::string out;
  append_string(out, text);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f é€😀 and a long tail to pass the word loop\"");
  auto back = parse(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->as_string(), text);
}

TEST(JsonWriter, InvalidUtf8IsNeverWritten) {
  // Each byte that starts no well-formed sequence becomes U+FFFD, the text still reads back, and the
  // writer reports the failure.
  const std::string tail(20000, 'x');  // puts a bad byte past the first piece of a long text
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff", "a\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80!", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82\xac ok \"\xe2\"", "\xe2\x82\xac ok \"\xef\xbf\xbd\""},
      {tail + "\x80" + tail, tail + "\xef\xbf\xbd" + tail},
  };
  for (const auto& [text, written] : cases) {
    std::string out;
    TextWriter writer(out);
    writer.begin_object();
    writer.key("k");
    writer.string(text);
    writer.end_object();
    auto done = writer.finish();
    ASSERT_FALSE(done) << text.substr(0, 20);
    EXPECT_EQ(done.error(), "string to write is not valid UTF-8");
    auto back = parse(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->at("k").as_string(), written);
  }
  // Keys as well.
  std::string out;
  TextWriter keyed(out);
  keyed.begin_object();
  keyed.key("bad\xfe");
  keyed.null();
  keyed.end_object();
  EXPECT_FALSE(keyed.finish());
  EXPECT_TRUE(parse(out));
  // Valid text of every sequence length passes and is written unchanged.
  std::string fine;
  TextWriter good(fine);
  good.string("é€😀\x7f");
  EXPECT_TRUE(good.finish());
  EXPECT_EQ(fine, "\"é€😀\x7f\"");
}

TEST(JsonWriter, StringsOfAnyMixWriteAsTheEscapingOfLongTextsDoes) {
  // Strings up to a few blocks long mixing plain text, escapes, every sequence length and now and
  // then a malformed byte: the writer's copy (short strings) and the piecewise escaping (long
  // texts) agree on the text and on whether it was valid.
  std::mt19937_64 rng(23);
  const std::string parts[] = {"plain", " ", "\"", "\\", "\n", "\x01", "é", "東京", "😀", "\x7f",
                               "\xff", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "abcdefghijklmnop"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) {
      // Malformed pieces are rarer, so that many texts are valid and long.
      const std::size_t pick = rng() % (std::size(parts) * 3);
      text += pick < 10 ? parts[pick] : pick < 14 ? parts[10 + rng() % 4] : parts[pick % 10 == 0 ? 14 : pick % 10];
    }
    std::string expected;
    const bool expected_valid = append_string(expected, text);
    std::string out;
    TextWriter writer(out);
    writer.string(text);
    EXPECT_EQ(out, expected) << text;
    EXPECT_EQ(writer.finish().has_value(), expected_valid) << text;
  }
}

class CollectingSink : public Sink {
 public:
  Status write(std::string_view bytes) override {
    got.append(bytes);
    return {};
  }
  std::string got;
};

// A JSON string written one byte at a time, with the rules of UTF-8 spelled out by code point: what
// every road through the writer must give, and whether the text was valid.
std::pair<std::string, bool> reference_string(std::string_view text) {
  std::string out = "\"";
  bool valid = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char* named = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\b' ? "\\b" : c == '\f' ? "\\f"
                        : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
      if (named != nullptr) {
        out += named;
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    std::uint32_t cp = c & (0x7Fu >> n);
    bool ok = n != 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      valid = false;
      ++i;
    }
  }
  out += '"';
  return {out, valid};
}

// `text` through each road a string takes: the free function, a string call, a parsed value in
// memory (compact) and through a sink (indented), each as a value and as a key.
void expect_written_as_reference(const std::string& text, const std::string& name) {
  const auto [expected, expected_valid] = reference_string(text);
  std::string appended;
  EXPECT_EQ(append_string(appended, text), expected_valid) << name;
  EXPECT_TRUE(appended == expected) << name;

  std::string called;
  TextWriter by_call(called);
  by_call.begin_array();
  by_call.string(text);
  by_call.end_array();
  EXPECT_EQ(by_call.finish().has_value(), expected_valid) << name;
  EXPECT_TRUE(called == "[" + expected + "]") << name;

  const boost::json::value value = boost::json::object{{text, boost::json::array{text}}};
  const std::string member = expected + ":[" + expected + "]";
  std::string compact;
  TextWriter by_value(compact);
  by_value.value(value);
  EXPECT_EQ(by_value.finish().has_value(), expected_valid) << name;
  EXPECT_TRUE(compact == "{" + member + "}") << name;

  CollectingSink sink;
  TextWriter indented(sink, Style::indented, 4096);
  indented.value(value);
  const auto done = indented.finish();
  EXPECT_EQ(done.has_value(), expected_valid) << name;
  if (expected_valid) {
    EXPECT_TRUE(sink.got == "{\n  " + expected + ": [\n    " + expected + "\n  ]\n}") << name;
  }
}

std::string boost_serialized(const boost::json::value& value) {
  boost::json::serializer writer;
  writer.reset(&value);
  std::string out;
  char buf[4096];
  while (!writer.done()) out.append(writer.read(buf, sizeof buf));
  return out;
}

TEST(JsonWriter, LongTextsAreWrittenAsOneByteAtATimeAcrossEveryPieceBoundary) {
  // Long texts are escaped in pieces of 16 KiB: each sequence, valid or not, placed so that it
  // starts at, straddles at every split or ends at a boundary, and also as the last bytes of the text.
  const std::pair<const char*, std::string> probes[] = {
      {"2-byte", "\xc3\xa9"},       {"3-byte", "\xe6\x9d\xb1"},          {"4-byte", "\xf0\x9f\x98\x80"},
      {"quote", "\""},              {"newline", "\n"},                   {"control", "\x01"},
      {"cut 3-byte", "\xe2\x82"},   {"cut 4-byte", "\xf0\x9f\x98"},      {"lone continuation", "\x80"},
      {"overlong", "\xc0\xaf"},     {"surrogate", "\xed\xa0\x80"},       {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"stray byte", "\xff"},       {"continuations", "\x80\x80\x80\x80\x80"},
  };
  for (const std::size_t boundary : {std::size_t{16384}, std::size_t{32768}, std::size_t{65536}}) {
    for (const auto& [what, probe] : probes) {
      for (std::size_t before = 0; before <= probe.size(); ++before) {
        const std::string head = std::string(boundary - before, 'a') + probe;
        const std::string name = std::string(what) + " at " + std::to_string(boundary) + "-" + std::to_string(before);
        expect_written_as_reference(head, name + ", last");
        expect_written_as_reference(head + "\xe6\x9d\xb1 b\x80" + std::string(40, 'b'), name + ", then more");
      }
    }
  }
  // Texts of one sequence repeated, at and around the sizes where the pieces fall, so that the
  // boundaries land inside sequences, and cut anywhere (a cut sequence at the end); one with a bad
  // byte in the middle of the second piece.
  for (const std::string unit : {"\xc3\xa9", "\xe6\x9d\xb1", "\xf0\x9f\x98\x80", "a\xe6\x9d\xb1\xf0\x9f\x98\x80"}) {
    std::string repeated;
    while (repeated.size() < 65540) repeated += unit;
    for (const std::size_t size : {std::size_t{16383}, std::size_t{16384}, std::size_t{16385}, std::size_t{16386},
                                   std::size_t{16387}, std::size_t{32769}, std::size_t{65536}, std::size_t{65537}}) {
      expect_written_as_reference(repeated.substr(0, size),
                                  std::to_string(unit.size()) + "-byte units, " + std::to_string(size));
    }
    std::string broken = repeated;
    broken[20000] = '\xff';
    expect_written_as_reference(broken, std::to_string(unit.size()) + "-byte units, a bad byte in the second piece");
  }
}

TEST(JsonWriter, ValidTextsAreWrittenAsBoostWritesThem) {
  // Random valid texts up to a few pieces long; Boost.JSON writes the same escapes.
  std::mt19937_64 rng(41);
  const std::string parts[] = {"plain text ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "/", "\x7f", "é", "Größe ",
                               "東京 ", "会議の議事録", "\xe2\x80\xa8\xe2\x80\xa9", "😀", "👍🚀", "abcdefghijklmnopqrstuvwxyz0123456789"};
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const std::size_t size = rng() % 3 == 0 ? rng() % 64 : rng() % 70000;
    while (text.size() < size) text += parts[rng() % std::size(parts)];
    const boost::json::value value = boost::json::string(text);
    const std::string expected = boost_serialized(value);
    std::string appended;
    EXPECT_TRUE(append_string(appended, text));
    EXPECT_TRUE(appended == expected) << "size " << text.size();
    EXPECT_TRUE(serialize(value) == expected) << "size " << text.size();
  }
}

TEST(JsonWriter, ASinkIsRefusedTextThatIsNotUtf8) {
  CollectingSink sink;
  TextWriter writer(sink, Style::compact, 16);
  writer.begin_array();
  writer.string(std::string(40, 'a'));
  writer.string("\xc3");
  writer.string(std::string(40, 'b'));
  writer.end_array();
  auto done = writer.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "string to write is not valid UTF-8");
  // What was handed on before stays a prefix of good text; nothing follows the bad string.
  EXPECT_EQ(sink.got, "[\"" + std::string(40, 'a') + "\"");
  auto value = parse(R"(["\u00e9"])");
  ASSERT_TRUE(value);
  CollectingSink fine;
  TextWriter good(fine);
  good.value(*value);
  EXPECT_TRUE(good.finish());
  EXPECT_EQ(fine.got, "[\"é\"]");
}

TEST(JsonWriter, LongTextsWithEscapesEverywhere) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += (i % 7 == 0) ? '\n' : (i % 11 == 0) ? '\x02' : static_cast<char>('a' + i % 26);
  std::string out;
  append_string(out, text);
  auto back = parse(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->as_string(), text);
}

TEST(JsonWriter, IndentedLayout) {
  auto v = parse(R"({"a":[1,2],"b":{},"c":[],"d":{"e":"f","g":[{}]}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(serialize(*v, Style::indented),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": \"f\",\n"
            "    \"g\": [\n"
            "      {}\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(serialize(*v), R"({"a":[1,2],"b":{},"c":[],"d":{"e":"f","g":[{}]}})");
  EXPECT_EQ(serialize(boost::json::value(5), Style::indented), "5");
}

// A sink that keeps what it is given and refuses output past a cap.
class CappedSink : public Sink {
 public:
  explicit CappedSink(std::size_t cap) : cap_(cap) {}
  Status write(std::string_view bytes) override {
    ++calls_;
    if (kept_.size() + bytes.size() > cap_) return fail("output too large");
    kept_.append(bytes);
    ++accepted_;
    return {};
  }
  std::string kept_;
  int calls_ = 0;
  int accepted_ = 0;

 private:
  std::size_t cap_;
};

TEST(JsonWriter, SinkGetsEveryPieceInOrderAndItsFailureStopsTheWriter) {
  boost::json::array items;
  for (int i = 0; i < 2000; ++i) items.emplace_back(std::string(20, static_cast<char>('a' + i % 26)));
  boost::json::value v(std::move(items));
  std::string expected = serialize(v);

  CappedSink roomy(1 << 20);
  {
    TextWriter w(roomy, Style::compact, 1024);
    w.value(v);
    EXPECT_TRUE(w.finish());
  }
  EXPECT_EQ(roomy.kept_, expected);
  EXPECT_GT(roomy.calls_, 10);

  CappedSink tight(10000);
  TextWriter w(tight, Style::compact, 1024);
  w.value(v);
  auto status = w.finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "output too large");
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(tight.kept_, expected.substr(0, tight.kept_.size()));
  EXPECT_EQ(tight.calls_, tight.accepted_ + 1);  // nothing is handed over after the refusal
}

// Compact text of a parsed value in memory is written in one walk of its own; through a sink the
// value goes call by call. Both give the same bytes and the same verdict on UTF-8, wherever the
// value sits among other calls.
TEST(JsonWriter, ParsedValuesWriteAsTheirCallsDo) {
  const std::string long_text = std::string(16383, 'a') + "\n" + std::string(100, 'b');
  const std::string long_bad = std::string(16384, 'c') + "\xc3";
  boost::json::object mixed;
  mixed["n"] = nullptr;
  mixed["t"] = true;
  mixed["f"] = false;
  mixed["i"] = -9223372036854775807LL - 1;
  mixed["u"] = 18446744073709551615ULL;
  mixed["d"] = 0.1;
  mixed["inf"] = std::numeric_limits<double>::infinity();
  mixed["s"] = "tab\there \"é\" 😀";
  mixed["e"] = boost::json::array{boost::json::object{}, boost::json::array{}, 1.5e300, "x"};
  mixed[std::string(20000, 'k') + "\x01"] = long_text;
  const struct {
    boost::json::value value;
    bool valid;
  } cases[] = {
      {mixed, true},
      {boost::json::array{long_text, long_bad, "after"}, false},
      {boost::json::object{{"bad\xfe", 1}}, false},
      {boost::json::object{{"k", "v\xed\xa0\x80"}}, false},
      {boost::json::object{{long_bad, boost::json::array{}}}, false},
      {boost::json::array{}, true},
      {"plain", true},
      {42, true},
  };
  for (const auto& c : cases) {
    // Alone, and after a key and an element of other calls.
    for (const bool nested : {false, true}) {
      std::string in_memory;
      TextWriter direct(in_memory);
      CollectingSink sink;
      TextWriter piecewise(sink, Style::compact, 64);
      for (TextWriter* w : {&direct, &piecewise}) {
        if (nested) {
          w->begin_object();
          w->key("first");
          w->begin_array();
          w->u64(7);
        }
        w->value(c.value);
        if (nested) {
          w->end_array();
          w->end_object();
        }
      }
      const auto memory_done = direct.finish();
      const auto sink_done = piecewise.finish();
      EXPECT_EQ(memory_done.has_value(), c.valid) << in_memory.substr(0, 40);
      if (c.valid) {
        ASSERT_TRUE(sink_done);
        EXPECT_EQ(in_memory, sink.got);
      } else {
        // A sink is handed nothing after the bad string: what it got is where the texts part.
        EXPECT_FALSE(sink_done);
        EXPECT_EQ(in_memory.substr(0, sink.got.size()), sink.got);
        EXPECT_TRUE(parse(in_memory)) << in_memory.substr(0, 40);
      }
    }
  }
  EXPECT_EQ(serialize(mixed).substr(0, 87),
            R"({"n":null,"t":true,"f":false,"i":-9223372036854775808,"u":18446744073709551615,"d":0.1,)");
}

TEST(JsonWriter, ValueBuilderKeepsKeyOrderAndNumberKinds) {
  ValueBuilder b;
  b.begin_object();
  b.key("z");
  b.u64(18446744073709551615ULL);
  b.key("a");
  b.begin_array();
  b.i64(-3);
  b.f64(1.5);
  b.f64(std::nan(""));
  b.string("x");
  b.boolean(false);
  b.null();
  b.end_array();
  b.key("m");
  b.begin_object();
  b.end_object();
  b.end_object();
  auto v = b.release();
  EXPECT_EQ(serialize(v), R"({"z":18446744073709551615,"a":[-3,1.5,null,"x",false,null],"m":{}})");
}

}  // namespace
}  // namespace tolvek::json
