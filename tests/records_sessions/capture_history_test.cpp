// The per-capture element records: capture revisions, recording identifiers, analysis sources and
// quiz answers.

#include <gtest/gtest.h>

#include "records/capture_revision.hpp"
#include "records/quiz_answer.hpp"
#include "records/recording_ids.hpp"
#include "records/stored_analysis_source.hpp"
#include "support.hpp"

namespace tolvek::records::testing {
namespace {

// What a revision writes when nothing was read into it: defaults are spelled out, not omitted.
const std::string zero_revision = R"({"added":0,"addedMs":0,"modified":0,"modifiedMs":0,"writer":""})";

// An array fills the fields by position in the order they are written: added, addedMs, modified,
// modifiedMs, writer. Where it ends early, the remaining fields keep their defaults, just as
// absent keys do.
TEST(CaptureRevision, AbsentKeysAndShortArraysTakeDefaults) {
  expect_reads<CaptureRevision>("{}", zero_revision);
  expect_reads<CaptureRevision>("[]", zero_revision);
  auto seven = expect_reads<CaptureRevision>("[7]", R"({"added":7,"addedMs":0,"modified":0,"modifiedMs":0,"writer":""})");
  EXPECT_EQ(seven.added, 7u);
  // The counts are unsigned and the millisecond fields signed, so -2 and -4 are valid here while a
  // negative `added` is refused further down.
  auto all = expect_reads<CaptureRevision>(R"([1,-2,3,-4,"main"])",
                                           R"({"added":1,"addedMs":-2,"modified":3,"modifiedMs":-4,"writer":"main"})");
  EXPECT_EQ(all.modified_ms, -4);
  EXPECT_EQ(all.writer, "main");
  // Unknown keys, whatever they hold, are skipped and not written back.
  expect_reads<CaptureRevision>(R"({"added":1,"later":{"a":[1,{"b":null}]}})",
                                R"({"added":1,"addedMs":0,"modified":0,"modifiedMs":0,"writer":""})");
}

TEST(CaptureRevision, NumbersKeepTheirFullRange) {
  // These are the limits of u64 and i64. They come back digit for digit, which a detour through a
  // double would not allow, and the omitted `modified` is filled with 0.
  auto r = expect_reads<CaptureRevision>(
      R"({"added":18446744073709551615,"addedMs":-9223372036854775808,"modifiedMs":9223372036854775807})",
      R"({"added":18446744073709551615,"addedMs":-9223372036854775808,"modified":0,"modifiedMs":9223372036854775807,"writer":""})");
  EXPECT_EQ(r.added, 18446744073709551615u);
}

TEST(CaptureRevision, Failures) {
  // Defaults apply to absent keys only, so a null is a type error. Two numbers overflow in
  // different ways: 9223372036854775808 is too large for i64 but still fits u64, so it is reported
  // as an integer out of range, while 18446744073709551616 fits neither and has already become
  // floating point. A number with a fraction or exponent is floating point too, even when its
  // value is whole, and 2e0 is reported as 2.0.
  expect_value_failures<CaptureRevision>({
      {R"({"added":null})", "invalid type: null, expected u64"},
      {R"({"writer":null})", "invalid type: null, expected a string"},
      {R"({"added":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"modifiedMs":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"modified":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"modified":2e0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"modified":"2"})", "invalid type: string \"2\", expected u64"},
      {R"({"added":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"writer":5})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct CaptureRevision"},
      {R"("x")", "invalid type: string \"x\", expected struct CaptureRevision"},
      {R"([1,2,3,4,"w",6])", "invalid length 6, expected fewer elements in array"},
  });
  // In buffered mode the same surplus array is refused with a different wording, which names the
  // five places instead.
  expect_value_failures<CaptureRevision>({{R"([1,2,3,4,"w",6])", "invalid length 6, expected 5 elements in sequence"}},
                                         json::ValueMode::buffered);
  // Read straight from text, errors gain a position. In `[1,2,3,4,"w",6]` the surplus 6 is
  // character 14, and in the duplicate case column 18 is the closing quote of the second `added`.
  expect_text_failures<CaptureRevision>({
      {R"([1,2,3,4,"w",6])", "trailing characters at line 1 column 14"},
      {R"([1,2,3,4,"w",])", "trailing comma at line 1 column 14"},
      {R"({"added":1,"added":2})", "duplicate field `added` at line 1 column 18"},
      {R"({"added":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
  });
}

// The JSON parser has already merged the repeated key by the time the record sees the value, so
// the duplicate that fails in the text reader cannot be noticed here.
TEST(CaptureRevision, RepeatedKeyInAParsedValueKeepsTheLast) {
  auto v = json::parse(R"({"added":1,"added":2})");
  ASSERT_TRUE(v);
  auto r = capture_revision_from_value(*v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, 2u);
}

const char* const uuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Hyphenated, plain 32-digit, braced and urn:uuid: spellings are accepted in either case. The
// original spelling is not kept, so reading and writing can change the text but not the id.
TEST(RecordingIds, AcceptedFormsAreWrittenInTheHyphenatedLowerCaseForm) {
  const std::string canonical = std::string("\"") + uuid + "\"";
  for (const char* text : {"\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"", "\"6BA7B8109DAD11D180B400C04FD430C8\"",
                           "\"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}\"",
                           "\"URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8\""}) {
    auto ids = expect_reads<RecordingIds>(text, canonical);
    // A lone string is held as a single id, not as a list of one; that difference decides which
    // form is written back.
    EXPECT_TRUE(std::holds_alternative<base::Uuid>(ids.value)) << text;
  }
  // An empty list is valid and stays a list.
  auto none = expect_reads<RecordingIds>("[]", "[]");
  ASSERT_TRUE(std::holds_alternative<std::vector<base::Uuid>>(none.value));
  // A list of one stays a list; duplicates and order stay as read.
  auto one = expect_reads<RecordingIds>(fmt::format("[\"{}\"]", uuid), fmt::format("[\"{}\"]", uuid));
  EXPECT_EQ(std::get<std::vector<base::Uuid>>(one.value).size(), 1u);
  const std::string other = "00000000-0000-4000-8000-000000000001";
  expect_reads<RecordingIds>(fmt::format(R"(["{0}","{1}","{0}"])", uuid, other),
                             fmt::format(R"(["{0}","{1}","{0}"])", uuid, other));
}

// The value may be one id or a list, and when neither fits, the reader gives one fixed message
// without saying which part was wrong.
TEST(RecordingIds, AnythingElseIsOneMismatch) {
  const std::string mismatch(recording_ids_mismatch);
  std::vector<Case> cases;
  // Spaces around an id are not trimmed, a hyphen one place early fails although the digits are
  // right, and one extra digit is too many. A list is read whole or not at all: in the last case a
  // good first id does not save it from the short second one.
  for (std::string bad : {fmt::format("\" {}\"", uuid), fmt::format("\"{} \"", uuid),
                          std::string("\"6ba7b81-09dad-11d1-80b4-00c04fd430c8\""),
                          fmt::format("\"{}0\"", uuid), std::string("5"), std::string("true"), std::string("{}"),
                          std::string("\"\""), std::string("[null]"), std::string("[5]"), std::string("[[]]"),
                          fmt::format(R"(["{}","6ba7b810"])", uuid)}) {
    cases.push_back({bad, mismatch});
  }
  expect_value_failures<RecordingIds>(cases);
  // Broken syntax is kept apart from the mismatch. `[5,` ends too soon and is reported as such,
  // although the 5 in it would be a mismatch in a complete list.
  expect_text_failures<RecordingIds>({{"[5]", mismatch + " at line 1 column 2"},
                                      {"[5,", "EOF while parsing a value at line 1 column 3"}});
}

TEST(RecordingIds, NullElementsKeepTheirPlace) {
  using List = std::vector<std::optional<RecordingIds>>;
  // A null is an empty slot, not a dropped element, so the id stays at index 1 of 3.
  auto list = expect_reads<List>(fmt::format(R"([null,"{}",null])", uuid), fmt::format(R"([null,"{}",null])", uuid));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0]);
  EXPECT_TRUE(list[1]);
  // Character 5 is the bracket standing where the second `l` of null is due.
  expect_text_failures<List>({{"[nul]", "expected ident at line 1 column 5"}});
}

TEST(StoredAnalysisSource, ReadsBothFormsAndWritesTheObject) {
  // Keys may come in any order and unknown ones are skipped, but the output has model before
  // provider. The array form uses that same order.
  expect_reads<StoredAnalysisSource>(R"({"provider":"groq","skip":[1,{}],"model":"m1"})",
                                     R"({"model":"m1","provider":"groq"})");
  expect_reads<StoredAnalysisSource>(R"(["m1","groq"])", R"({"model":"m1","provider":"groq"})");
  // Both fields must be present, yet either may be empty.
  expect_reads<StoredAnalysisSource>(R"({"model":"","provider":""})", R"({"model":"","provider":""})");
  using List = std::vector<std::optional<StoredAnalysisSource>>;
  expect_reads<List>(R"([null,["a","b"],null])", R"([null,{"model":"a","provider":"b"},null])");
}

TEST(StoredAnalysisSource, Failures) {
  // Nothing has a default here, so a short array fails where a capture revision would fill the
  // gap. Fields are checked in order, so `{}` names model first. Key names are case-sensitive:
  // `Model` is skipped as unknown, and then `model` is missing.
  const std::vector<Case> both = {
      {R"(["m1"])", "invalid length 1, expected struct StoredAnalysisSource with 2 elements"},
      {"[]", "invalid length 0, expected struct StoredAnalysisSource with 2 elements"},
      {"{}", "missing field `model`"},
      {R"({"model":"m"})", "missing field `provider`"},
      {R"({"Model":"m","provider":"p"})", "missing field `model`"},
      {R"({"model":null,"provider":"p"})", "invalid type: null, expected a string"},
      {R"("m")", "invalid type: string \"m\", expected struct StoredAnalysisSource"},
      {"5", "invalid type: integer `5`, expected struct StoredAnalysisSource"},
  };
  expect_value_failures<StoredAnalysisSource>(both);
  // Too many elements are worded differently from too few, because the surplus is noticed only
  // after both fields have been read.
  expect_value_failures<StoredAnalysisSource>({{R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"}});
  // The text reader stops at the second `model`, whose closing quote is character 20, and does not
  // get as far as the provider.
  auto text = stored_analysis_source_parse(R"({"model":"a","model":"b","provider":"p"})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "duplicate field `model` at line 1 column 20");
  text = stored_analysis_source_parse(R"(["a","b","c"])");
  ASSERT_FALSE(text);
  // The third element starts at character 10.
  EXPECT_EQ(text.error(), "trailing characters at line 1 column 10");
  text = stored_analysis_source_parse("{}");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "missing field `model` at line 1 column 1");
  // A parsed value holds the last of a repeated key.
  auto v = json::parse(R"({"model":"a","model":"b","provider":"p"})");
  ASSERT_TRUE(v);
  auto last = stored_analysis_source_from_value(*v);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->model, "b");
}

TEST(QuizAnswer, ReadsAndWritesBothListsAsTheyAre) {
  expect_reads<QuizAnswer>(R"({"options":[],"selectedOptionIds":[]})", R"({"options":[],"selectedOptionIds":[]})");
  // Order and repeats in the selection are kept. The selected `c` matches no option, and the read
  // accepts it: the two lists are not checked against each other. An option may be an object or a
  // two-element array, even within one list, and is written as an object.
  auto answer = expect_reads<QuizAnswer>(
      R"({"selectedOptionIds":["c","a","c"],"options":[{"id":"a","text":"One"},["b","Two"]]})",
      R"({"options":[{"id":"a","text":"One"},{"id":"b","text":"Two"}],"selectedOptionIds":["c","a","c"]})");
  EXPECT_EQ(answer.options.size(), 2u);
  EXPECT_EQ(answer.selected_option_ids.size(), 3u);
  expect_reads<QuizAnswer>(R"([[["a","A"]],["a"]])", R"({"options":[{"id":"a","text":"A"}],"selectedOptionIds":["a"]})");
}

// Unlike the other records of this group, an answer refuses unknown keys, and so does each option
// inside it.
TEST(QuizAnswer, IsStrict) {
  // A key in the wrong case is reported as unknown, before the missing field it was meant to be.
  // The count in a length error belongs to the innermost array at fault: one for the option
  // `["a"]`, and one for the answer `[[]]`.
  const std::vector<Case> cases = {
      {"{}", "missing field `options`"},
      {R"({"options":[]})", "missing field `selectedOptionIds`"},
      {R"({"options":[],"selectedOptionIds":[],"extra":null})",
       "unknown field `extra`, expected `options` or `selectedOptionIds`"},
      {R"({"Options":[],"selectedOptionIds":[]})", "unknown field `Options`, expected `options` or `selectedOptionIds`"},
      {R"({"options":[],"selectedOptionIds":null})", "invalid type: null, expected a sequence"},
      {R"({"options":{},"selectedOptionIds":[]})", "invalid type: map, expected a sequence"},
      {R"({"options":[],"selectedOptionIds":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"options":[{"id":"a","text":"A","x":1}],"selectedOptionIds":[]})",
       "unknown field `x`, expected `id` or `text`"},
      {R"({"options":[{"id":"a"}],"selectedOptionIds":[]})", "missing field `text`"},
      {R"({"options":[["a"]],"selectedOptionIds":[]})", "invalid length 1, expected struct QuizOption with 2 elements"},
      {"[[]]", "invalid length 1, expected struct QuizAnswer with 2 elements"},
      {"[]", "invalid length 0, expected struct QuizAnswer with 2 elements"},
      {"[[],[],[]]", "invalid length 3, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct QuizAnswer"},
      {"null", "invalid type: null, expected struct QuizAnswer"},
  };
  expect_value_failures<QuizAnswer>(cases);
  // An unknown key is refused at its closing quote, character 21, before its value is looked at.
  expect_text_failures<QuizAnswer>({
      {R"({"options":[],"extra":1})", "unknown field `extra`, expected `options` or `selectedOptionIds` at line 1 column 21"},
      {R"({"options":[],"options":[]})", "duplicate field `options` at line 1 column 23"},
      {"[[],[],[]]", "trailing characters at line 1 column 8"},
  });
}

// The result has two layers: the outer one tells whether the text could be read, the inner one
// whether there is an answer. Both have to be checked before the answer is used.
TEST(QuizAnswer, CaptureTaskQuizIsNullOrOneAnswer) {
  auto none = quiz_answer_parse("  null ");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto some = quiz_answer_parse(R"({"options":[["a","A"]],"selectedOptionIds":["a"]})");
  ASSERT_TRUE(some) << some.error();
  ASSERT_TRUE(*some);
  EXPECT_EQ((*some)->options[0].text, "A");
  // A literal that is cut short is an error and must not pass for null.
  auto broken = quiz_answer_parse("nul");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "EOF while parsing a value at line 1 column 3");
  // An empty object is an incomplete answer, not the absence of one.
  auto empty = quiz_answer_parse("{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "missing field `options` at line 1 column 1");
}

// Writing into a sink with a size limit must end with an error and leave only the start of the
// full text behind.
TEST(QuizAnswer, CappedWriteStopsAtTheRefusedPiece) {
  QuizAnswer answer{{{"a", std::string(100, 'x')}, {"b", "y"}}, {"a"}};
  const std::string whole = json::to_text(answer, json::Style::indented);
  // The limits refuse the very first output, something part of the way through, and only the end
  // of the text.
  for (std::size_t limit : {std::size_t{0}, std::size_t{20}, whole.size() - 1}) {
    CappedSink sink(limit);
    json::TextWriter writer(sink, json::Style::indented, 16);
    json::write(writer, answer);
    // The write call reports nothing itself here; the refusal comes out of finish(), so skipping
    // that call would lose the error.
    auto ok = writer.finish();
    ASSERT_FALSE(ok) << limit;
    EXPECT_EQ(ok.error(), notes_limit);
    EXPECT_LE(sink.text().size(), limit);
    // What the sink holds must be a prefix of the whole text. If a shorter piece were still let in
    // after a refused one, the text would have a gap and this would fail.
    EXPECT_EQ(whole.substr(0, sink.text().size()), sink.text());
  }
  // The limit is inclusive: a sink of exactly the needed size takes the whole text.
  CappedSink exact(whole.size());
  EXPECT_TRUE(json::write_to(exact, answer, json::Style::indented));
  EXPECT_EQ(exact.text(), whole);
}

}  // namespace
}  // namespace tolvek::records::testing
