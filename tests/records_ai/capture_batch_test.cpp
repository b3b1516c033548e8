/*
 * Pins the JSON forms of a capture batch, its tasks and its enums, both accepted and refused. Most
 * cases run twice, once from JSON text and once from a parsed value, because the two paths word
 * some failures differently and the text path alone adds a line and column. Records may come as
 * objects or as arrays in field order. Unlike the analysis source reader, these readers refuse
 * unknown keys. The writer tests at the end fix the key order and the escaping.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "record_cases.hpp"
#include "records/capture_batch.hpp"

namespace tolvek::records {
namespace {

using testing::expect_reads;
using testing::expect_refused;

// Spliced into the expected messages below, so both the spelling and the order of the names
// matter.
const std::string kStatusList = "expected one of `ok`, `needs_recapture`, `text_only`";
const std::string kKindList = "expected one of `spoken`, `quiz`, `code`, `math`, `writing`, `analysis`, `general`";

TEST(CaptureStatusRecord, Names) {
  // Checks the name table, the reader and the writer against one another: the name of a status
  // must read back as that status, and writing the status must give the same quoted name.
  for (auto status : all_capture_statuses) {
    auto name = capture_status_as_str(status);
    expect_reads(json::serialize(name), status);
    EXPECT_EQ(json::to_text(status), json::serialize(name));
  }
  // Joining the quoted names into one string pins the order of the kinds as well as their
  // spelling.
  std::string kinds;
  for (auto kind : all_capture_task_kinds) kinds += json::serialize(capture_task_kind_as_str(kind));
  EXPECT_EQ(kinds, R"("spoken""quiz""code""math""writing""analysis""general")");
  expect_reads(R"("\u006fk")", CaptureStatus::ok);
  // An enum may also be a map with the name as its one key and null as its payload. The next check
  // shows that the text reader allows spaces around each part of it.
  expect_reads(R"({"quiz":null})", CaptureTaskKind::quiz);
  EXPECT_EQ(json::from_text<CaptureTaskKind>(" { \"quiz\" : null } ").value(), CaptureTaskKind::quiz);

  // Case, spaces and separators must match exactly. The column is that of the closing quote: `OK`
  // has 2 letters, and the two quotes bring it to column 4.
  for (std::string name : {"OK", "Ok", " ok", "needs-recapture", "needsRecapture"}) {
    expect_refused<CaptureStatus>(
        json::serialize(boost::json::value(name)),
        fmt::format("unknown variant `{}`, {} at line 1 column {}", name, kStatusList, name.size() + 2),
        fmt::format("unknown variant `{}`, {}", name, kStatusList));
  }
  for (std::string name : {"Quiz", "other", ""}) {
    EXPECT_EQ(json::from_value<CaptureTaskKind>(boost::json::value(name)).error(),
              fmt::format("unknown variant `{}`, {}", name, kKindList));
  }
}

// Failures of the enum readers. From text, a scalar or an array is just `expected value` at column
// 1, while the value path can name the type it found. A map needs exactly one key: with two, the
// text reader stops after the first payload, at column 12 for `code`, while the value reader
// refuses the map as a whole.
TEST(CaptureStatusRecord, Failures) {
  // text, failure from JSON text, failure from a parsed value
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {R"({"quiz":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"code":null,"math":null})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"true", "expected value at line 1 column 1", "invalid type: boolean `true`, expected string or map"},
      {"3", "expected value at line 1 column 1", "invalid type: integer `3`, expected string or map"},
      {"2.5", "expected value at line 1 column 1", "invalid type: floating point `2.5`, expected string or map"},
      {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, text_error, value_error] : cases) {
    expect_refused<CaptureTaskKind>(text, text_error, value_error);
  }
  EXPECT_EQ(json::from_text<CaptureStatus>(R"({"ok")").error(), "EOF while parsing an object at line 1 column 5");
  // Only the first 14 characters are compared, which is the length of `expected ident`, so the
  // rest of the message and its position are left open. The other substr calls do the same.
  EXPECT_EQ(json::from_text<CaptureStatus>(R"({"ok":nulx})").error().substr(0, 14), "expected ident");
  EXPECT_EQ(json::from_text<CaptureStatus>(R"({"ok":null,"text_only":null})").error().substr(0, 14),
            "expected value");
  // The name is refused at the closing quote of the key, column 7, before the payload is read.
  EXPECT_EQ(json::from_text<CaptureStatus>(R"({"nope":null})").error(),
            "unknown variant `nope`, " + kStatusList + " at line 1 column 7");
  EXPECT_EQ(json::from_text<CaptureStatus>(R"({1:null})").error().substr(0, 20), "key must be a string");
  EXPECT_EQ(json::from_text<CaptureStatus>(R"({"ok":)").error(), "EOF while parsing a value at line 1 column 6");
}

// A task without a quiz, used by both the reading and the writing tests. Its initializers follow
// the order of the array form: quiz, id, title, kind, question, answer.
const CaptureTask kTask{std::nullopt, "1", "T", CaptureTaskKind::code, "Q", "A"};

TEST(CaptureBatchRecord, AcceptedForms) {
  // Equality with a default batch shows two things: the default status is `ok`, and a missing
  // `ignoredRegions` reads as an empty list.
  expect_reads(R"({"status": "ok", "tasks": [], "noteTitle": "", "summary": ""})", ModelCaptureBatch{});
  const ModelCaptureBatch batch{CaptureStatus::text_only, "s", "n", {kTask}, {"sidebar", ""}};
  expect_reads(R"({"status":"text_only","summary":"s","noteTitle":"n",)"
               R"("tasks":[{"quiz":null,"id":"1","title":"T","kind":"code","question":"Q","answer":"A"}],)"
               R"("ignoredRegions":["sidebar",""]})",
               batch);
  // The order in which the prompt asks for the keys.
  expect_reads(R"({"status":"text_only","tasks":[{"question":"Q","answer":"A","id":"1","title":"T","kind":"code"}],)"
               R"("noteTitle":"n","summary":"s","ignoredRegions":["sidebar",""]})",
               batch);
  // The array form follows the field order status, summary, noteTitle, tasks, ignoredRegions, not
  // the order of the keys in the object above. A task without a quiz still needs null in first
  // place.
  expect_reads(R"(["text_only","s","n",[[null,"1","T","code","Q","A"]],["sidebar",""]])", batch);
  // The last element may be left off, just as `ignoredRegions` may be left out of an object.
  expect_reads(R"(["ok","s","t",[]])", ModelCaptureBatch{CaptureStatus::ok, "s", "t", {}, {}});
  // `type` is accepted as another name for `kind`, and a missing `quiz` reads as no quiz.
  expect_reads(R"({"type":"code","id":"1","title":"T","question":"Q","answer":"A"})", kTask);
  expect_reads(R"([null,"1","T","code","Q","A"])", kTask);

  CaptureTask quiz_task = kTask;
  // The selected id `Z` matches neither option and is still read, so the reader does not compare
  // the two lists. The options mix the object and array forms.
  quiz_task.quiz = QuizAnswer{{{"A", "Paris"}, {"B", "Rome"}}, {"Z"}};
  expect_reads(
      R"({"quiz":{"options":[{"id":"A","text":"Paris"},["B","Rome"]],"selectedOptionIds":["Z"]},)"
      R"("id":"1","title":"T","kind":"code","question":"Q","answer":"A"})",
      quiz_task);
  EXPECT_EQ(model_capture_batch_parse(" \r\n\t[\"ok\",\"s\",\"t\",[]] \n").value().summary, "s");
}

TEST(CaptureBatchRecord, RefusedBatches) {
  const std::string keys =
      "unknown field `confidence`, expected one of `status`, `summary`, `noteTitle`, `tasks`, `ignoredRegions`";
  // A missing field is reported at the last byte before the closing brace, so the first text, 26
  // characters long, gives column 25. `ignoredRegions` may be absent but not null. With a sixth
  // array element, the text reader stops where that element starts, at column 21, while the value
  // reader counts all 6.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {R"({"status":"ok","tasks":[]})", "missing field `summary` at line 1 column 25", "missing field `summary`"},
      {R"({"status":"ok","summary":"","noteTitle":""})", "missing field `tasks` at line 1 column 42",
       "missing field `tasks`"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[],"ignoredRegions":null})",
       "invalid type: null, expected a sequence at line 1 column 75", "invalid type: null, expected a sequence"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[],"ignoredRegions":["sidebar",3]})",
       "invalid type: integer `3`, expected a string at line 1 column 83",
       "invalid type: integer `3`, expected a string"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[],"confidence":1})", keys + " at line 1 column 66",
       keys},
      {R"({"status":"Ok","summary":"","noteTitle":"","tasks":[]})",
       "unknown variant `Ok`, " + kStatusList + " at line 1 column 14", "unknown variant `Ok`, " + kStatusList},
      {R"(["ok","s","t"])", "invalid length 3, expected struct ModelCaptureBatch with 5 elements at line 1 column 13",
       "invalid length 3, expected struct ModelCaptureBatch with 5 elements"},
      {R"(["ok","s","t",[],null])", "invalid type: null, expected a sequence at line 1 column 21",
       "invalid type: null, expected a sequence"},
      {R"(["ok","s","t",[],[],1])", "trailing characters at line 1 column 21",
       "invalid length 6, expected fewer elements in array"},
      {R"("ok")", "invalid type: string \"ok\", expected struct ModelCaptureBatch at line 1 column 4",
       "invalid type: string \"ok\", expected struct ModelCaptureBatch"},
      {R"(["ok","s","t",[5]])", "invalid type: integer `5`, expected struct CaptureTask at line 1 column 16",
       "invalid type: integer `5`, expected struct CaptureTask"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":{}})",
       "invalid type: map, expected a sequence at line 1 column 51", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, text_error, value_error] : cases) {
    expect_refused<ModelCaptureBatch>(text, text_error, value_error);
    if (value_error.empty()) continue;
    auto value = json::parse(text).value();
    // The named entry point must give the same message as the generic value reader.
    EXPECT_EQ(model_capture_batch_from_value(value).error(), value_error);
  }
  // These failures are tested from text alone. Three of the texts are not valid JSON, and a parsed
  // object would not keep the repeated `tasks` key. The repeat is reported at the end of the
  // second key, column 33, before its value is read.
  EXPECT_EQ(model_capture_batch_parse(R"(["ok","s","t",[],[],])").error(), "trailing comma at line 1 column 21");
  EXPECT_EQ(model_capture_batch_parse(R"({"status":"ok","tasks":[],"tasks":[]})").error(),
            "duplicate field `tasks` at line 1 column 33");
  EXPECT_EQ(model_capture_batch_parse(R"(["ok","s","t",[]] {})").error(), "trailing characters at line 1 column 19");
  EXPECT_EQ(model_capture_batch_parse(R"({"status":"ok" "summary":""})").error(),
            "expected `,` or `}` at line 1 column 16");
}

// `kind` and `type` fill the same field, so giving both is a duplicate even from a parsed value,
// where the two keys differ. The message names `kind` although `type` came second. A wrong type,
// as in `{"id":1}`, is reported at once, before missing fields are looked for.
TEST(CaptureBatchRecord, RefusedTasks) {
  const std::string keys = "expected one of `quiz`, `id`, `title`, `kind`, `type`, `question`, `answer`";
  // The length in a short array's message is the position of the first required element that is
  // absent. For `[]` that is 1, not 0, because the quiz in position 0 may be absent. Leaving out
  // the leading null instead shifts the rest by one, so the id string is read as a quiz and
  // refused.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {R"({"Kind":"code"})", "unknown field `Kind`, " + keys + " at line 1 column 7", "unknown field `Kind`, " + keys},
      {R"({"kind":"code","type":"code","id":"1","title":"T","question":"Q","answer":"A"})",
       "duplicate field `kind` at line 1 column 21", "duplicate field `kind`"},
      {R"({"id":"1","title":"T","question":"Q","answer":"A"})", "missing field `kind` at line 1 column 49",
       "missing field `kind`"},
      {R"({"id":"1","title":"T","kind":"code","answer":"A"})", "missing field `question` at line 1 column 48",
       "missing field `question`"},
      {R"({"id":"1","title":"T","kind":"code","question":null,"answer":"A"})",
       "invalid type: null, expected a string at line 1 column 51", "invalid type: null, expected a string"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"other"})", "unknown variant `other`, " + kKindList + " at line 1 column 15",
       "unknown variant `other`, " + kKindList},
      {"[]", "invalid length 1, expected struct CaptureTask with 6 elements at line 1 column 1",
       "invalid length 1, expected struct CaptureTask with 6 elements"},
      {R"([null,"1","T"])", "invalid length 3, expected struct CaptureTask with 6 elements at line 1 column 13",
       "invalid length 3, expected struct CaptureTask with 6 elements"},
      {R"(["1","T","code","Q","A"])", "invalid type: string \"1\", expected struct QuizAnswer at line 1 column 4",
       "invalid type: string \"1\", expected struct QuizAnswer"},
      {R"([null,"1","T","code","Q","A",null])", "trailing characters at line 1 column 30",
       "invalid length 7, expected fewer elements in array"},
      {R"({"quiz":{"options":[],"selectedOptionIds":[],"x":1}})",
       "unknown field `x`, expected `options` or `selectedOptionIds` at line 1 column 48",
       "unknown field `x`, expected `options` or `selectedOptionIds`"},
      {R"({"quiz":{"options":[{"id":"A"}],"selectedOptionIds":[]}})", "missing field `text` at line 1 column 29",
       "missing field `text`"},
      {R"({"quiz":[[]]})", "invalid length 1, expected struct QuizAnswer with 2 elements at line 1 column 11",
       "invalid length 1, expected struct QuizAnswer with 2 elements"},
  };
  for (const auto& [text, text_error, value_error] : cases) expect_refused<CaptureTask>(text, text_error, value_error);
}

TEST(CaptureBatchRecord, TaskWriter) {
  std::string out;
  capture_task_to_json(out, kTask);
  // A missing quiz is written as null, not left out.
  EXPECT_EQ(out, R"({"quiz":null,"id":"1","title":"T","kind":"code","question":"Q","answer":"A"})");

  // Covers a quote, a backslash and a newline, which must be escaped, and an accented letter,
  // which is written as it is.
  CaptureTask task{QuizAnswer{{{"A", "a"}}, {"A"}}, "i\"d", "t\\", CaptureTaskKind::spoken, "line\nbreak", "é"};
  const std::string text =
      R"({"quiz":{"options":[{"id":"A","text":"a"}],"selectedOptionIds":["A"]},"id":"i\"d","title":"t\\",)"
      R"("kind":"spoken","question":"line\nbreak","answer":"é"})";
  testing::expect_round_trip(task, text);
  EXPECT_EQ(capture_task_from_value(json::parse(text).value()).value(), task);

  std::string result;
  // The field writers add a key and its value to an object that is already open, so the caller has
  // to begin and end it. The comma between the two fields is part of what is checked.
  json::TextWriter writer(result);
  writer.begin_object();
  capture_status_field_to_json(writer, CaptureStatus::needs_recapture);
  capture_tasks_field_to_json(writer, {});
  writer.end_object();
  EXPECT_EQ(result, R"({"status":"needs_recapture","tasks":[]})");
}

}  // namespace
}  // namespace tolvek::records
