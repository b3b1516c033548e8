/*
 * Checks reading and writing of a quiz option, a pair of id and text, and of lists of options. The
 * shared helpers take JSON text with an expected record or expected errors, and the record type
 * passed to them decides whether the text is read as one option or as a list. This record is
 * strict: both fields are required, and unknown keys and extra elements are refused. The writer is
 * tested against a string, an indented document and a sink that can fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "record_cases.hpp"
#include "records/quiz_option.hpp"

namespace tolvek::records {
namespace {

using testing::expect_reads;
using testing::expect_refused;
using testing::expect_round_trip;

TEST(QuizOptionRecord, AcceptedForms) {
  const QuizOption paris{"A", "Paris"};
  expect_reads(R"({"id": "A", "text": "Paris"})", paris);
  expect_reads(R"({"text": "Paris", "id": "A"})", paris);
  expect_reads(R"(["A", "Paris"])", paris);
  expect_reads(R"({"id":"","text":""})", QuizOption{});
  expect_reads(R"({"id":" a ","text":"\u00e9\n"})", QuizOption{" a ", "é\n"});
  // As a list [] is simply empty. The next test reads the same text as a single option and expects
  // a length error.
  expect_reads(R"([])", QuizOptions{});
  // Keys are compared after their escapes are decoded.
  EXPECT_EQ(json::from_text<QuizOption>(R"({"i\u0064":"A","text":"Paris"})").value(), paris);
  // Object and array forms may be mixed within one list.
  expect_reads(R"([{"id":"A","text":"Paris"},["B","Rome"]])", QuizOptions{paris, {"B", "Rome"}});
}

TEST(QuizOptionRecord, RefusedForms) {
  // Rows hold the text, the error from JSON text and the error from a parsed value. An unknown key
  // fails at the key itself: "correct" ends at column 34 and its value is not looked at. "ID"
  // counts as unknown, so it is refused at once and no missing id is reported. With three elements
  // the two paths word the failure differently: the text reader meets unexpected characters, while
  // the value reader knows the full length.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"[]", "invalid length 0, expected struct QuizOption with 2 elements at line 1 column 1",
       "invalid length 0, expected struct QuizOption with 2 elements"},
      {R"(["A"])", "invalid length 1, expected struct QuizOption with 2 elements at line 1 column 4",
       "invalid length 1, expected struct QuizOption with 2 elements"},
      {R"(["A","Paris","x"])", "trailing characters at line 1 column 14",
       "invalid length 3, expected fewer elements in array"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"A"})", "missing field `text` at line 1 column 9", "missing field `text`"},
      {R"({})", "missing field `id` at line 1 column 1", "missing field `id`"},
      {R"({"id":1,"text":"Paris"})", "invalid type: integer `1`, expected a string at line 1 column 7",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":null,"text":"Paris"})", "invalid type: null, expected a string at line 1 column 10",
       "invalid type: null, expected a string"},
      {R"({"id":"A","text":"Paris","correct":true})",
       "unknown field `correct`, expected `id` or `text` at line 1 column 34",
       "unknown field `correct`, expected `id` or `text`"},
      {R"({"ID":"A","text":"Paris"})", "unknown field `ID`, expected `id` or `text` at line 1 column 5",
       "unknown field `ID`, expected `id` or `text`"},
      {R"("A")", "invalid type: string \"A\", expected struct QuizOption at line 1 column 3",
       "invalid type: string \"A\", expected struct QuizOption"},
      {R"(true)", "invalid type: boolean `true`, expected struct QuizOption at line 1 column 4",
       "invalid type: boolean `true`, expected struct QuizOption"},
      {R"(null)", "invalid type: null, expected struct QuizOption at line 1 column 4",
       "invalid type: null, expected struct QuizOption"},
  };
  for (const auto& [text, text_error, value_error] : cases) expect_refused<QuizOption>(text, text_error, value_error);

  // These inputs are checked as text only. A trailing comma or a stray letter has no parsed value
  // to compare with, and the repeated id is a matter of the text.
  EXPECT_EQ(json::from_text<QuizOption>(R"(["A","Paris",])").error(), "trailing comma at line 1 column 14");
  EXPECT_EQ(json::from_text<QuizOption>(R"({"id":"A","id":"B","text":"Paris"})").error(),
            "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(json::from_text<QuizOption>(R"(x)").error(), "expected value at line 1 column 1");
  // A session buffered by an enclosing union.
  auto long_array = json::parse(R"(["A","Paris","x"])").value();
  // Buffered mode refuses the same three elements with another message: it names the 2 expected
  // elements, where the default mode says "fewer elements in array".
  EXPECT_EQ(quiz_option_from_value(long_array, json::ValueMode::buffered).error(),
            "invalid length 3, expected 2 elements in sequence");
}

TEST(QuizOptionRecord, Lists) {
  expect_refused<QuizOptions>(R"({"id":"A"})", "invalid type: map, expected a sequence at line 1 column 1",
                              "invalid type: map, expected a sequence");
  // An error inside an element is passed up unchanged, with no index. The column still leads to
  // the third option, whose last value ends at column 30.
  expect_refused<QuizOptions>(R"([["A","a"],["B","b"],{"id":"C"}])", "missing field `text` at line 1 column 30",
                              "missing field `text`");
  json::TextReader reader(R"( [["A","a"]] )");
  EXPECT_EQ(quiz_options_parse(reader).value(), (QuizOptions{{"A", "a"}}));
  EXPECT_EQ(quiz_options_from_value(json::parse("[]").value()).value(), QuizOptions{});
  // Gives the wording of buffered mode for an element that is too long, so this entry point must
  // not be swapped for quiz_options_from_value.
  EXPECT_EQ(quiz_options_from_content(json::parse(R"([["A","a","b"]])").value()).error(),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(quiz_options_from_content(json::parse(R"("x")").value()).error(),
            "invalid type: string \"x\", expected a sequence");
}

TEST(QuizOptionRecord, Writers) {
  expect_round_trip(QuizOption{"A", "Paris"}, R"({"id":"A","text":"Paris"})");
  expect_round_trip(QuizOption{"q\"\\", "a\nb\tc\x01 é/"}, R"({"id":"q\"\\","text":"a\nb\tc\u0001 é/"})");
  expect_round_trip(QuizOptions{{"A", "a"}, {"B", "b"}}, R"([{"id":"A","text":"a"},{"id":"B","text":"b"}])");
  std::string out = "x";
  // Appends to the string, so the x already there is kept.
  quiz_option_to_json(out, QuizOption{"A", "a"});
  EXPECT_EQ(out, R"(x{"id":"A","text":"a"})");

  // Indented, at depth 1 of a document.
  std::string doc;
  // The caller opens the array on the same writer, and the option must take its depth from there:
  // its brace is indented by two spaces and its keys by four.
  json::TextWriter writer(doc, json::Style::indented);
  writer.begin_array();
  quiz_option_to_json(writer, QuizOption{"A", "a"});
  writer.end_array();
  EXPECT_EQ(doc, "[\n  {\n    \"id\": \"A\",\n    \"text\": \"a\"\n  }\n]");
}

// A sink that takes a fixed number of bytes and then refuses everything.
class LimitedSink : public json::Sink {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  // A piece is taken whole or not at all, since the size is checked before anything is appended.
  // written therefore stays within limit_, and a piece that fits exactly is accepted. With a limit
  // of 5 and 3 bytes held, 2 more are taken but 3 more are refused and the 3 held stay. A shorter
  // piece can still succeed after a refusal.
  Status write(std::string_view bytes) override {
    if (written.size() + bytes.size() > limit_) return fail("limit reached");
    written.append(bytes);
    return {};
  }
  std::string written;

 private:
  std::size_t limit_;
};

TEST(QuizOptionRecord, RefusingSink) {
  LimitedSink roomy(1000);
  ASSERT_TRUE(quiz_option_to_json(roomy, QuizOption{"A", "a"}, json::Style::compact));
  EXPECT_EQ(roomy.written, R"({"id":"A","text":"a"})");
  LimitedSink tight(5);
  // The full text is 21 bytes, so a limit of 5 must fail, and the error of the sink has to come
  // back unchanged.
  auto written = quiz_option_to_json(tight, QuizOption{"A", "a"}, json::Style::compact);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "limit reached");
  // Output is not rolled back on failure. How much was kept depends on the pieces the writer
  // sends, so only the upper bound is checked.
  EXPECT_LE(tight.written.size(), 5u);
}

}  // namespace
}  // namespace tolvek::records
