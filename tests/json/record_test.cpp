/*
 * Checks how records described by `json_record` are read from text, read from an already parsed
 * value, and written back, down to the exact message and column of each failure. Failure cases go
 * as tables through two helpers: one reads text and expects a position, the other calls `parse`
 * first and expects a message without one. Success cases compare members or whole structs, and
 * some write the result and read it again. The last namespace declares a record of its own and
 * puts it through the same calls. The tests share no mutable state, only the record types and two
 * key-list constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/test_records.hpp"

namespace tolvek::json::testing {
namespace {

// Both members own their text, so a case can hold a message joined at run time from a literal and
// one of the key lists below.
struct FailCase {
  std::string text;
  std::string error;  // from text
};

// `T` cannot be deduced from the case list, so callers name it. A failed `ASSERT_FALSE` returns
// from this helper only: the remaining cases of the list are skipped, while the calling test goes
// on to its next statement.
template <class T>
void expect_text_failures(std::initializer_list<FailCase> cases) {
  for (const auto& c : cases) {
    auto r = from_text<T>(c.text);
    // An unexpected success has to stop here, because there is no error to compare below. The
    // input is printed since all cases fail on these same lines.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// The same input read as a parsed value: the message without the position.
template <class T>
void expect_value_failures(std::initializer_list<std::pair<std::string, std::string>> cases,
                           ValueMode mode = ValueMode::parsed) {
  for (const auto& [text, error] : cases) {
    auto v = parse(text);
    // A text that does not parse leaves no value to dereference. Syntax failures therefore belong
    // in the text helper, not in this one.
    ASSERT_TRUE(v) << text;
    auto r = from_value<T>(*v, mode);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

// The message lists the keys in declaration order, so adding or moving a field in the description
// of `CaptureBatch` changes this string.
const char* const batch_keys = "expected one of `status`, `summary`, `noteTitle`, `tasks`, `ignoredRegions`";
// Seven names for six fields: the alias `type` is listed directly after `kind`. The array-form
// messages still say 6 elements, since an alias takes no slot.
const char* const task_keys = "expected one of `quiz`, `id`, `title`, `kind`, `type`, `question`, `answer`";

// The two texts differ only in key order, both in the batch and in the nested task, so equal
// structs show that fields are matched by key and not by place.
TEST(JsonRecord, ReadsObjectFormInAnyKeyOrder) {
  auto a = from_text<CaptureBatch>(
      R"({"status":"ok","tasks":[{"question":"Q","answer":"A","id":"1","title":"T","kind":"code","quiz":null}],
          "noteTitle":"n","summary":"s","ignoredRegions":["sidebar"]})");
  ASSERT_TRUE(a) << a.error();
  auto b = from_text<CaptureBatch>(
      R"({"status":"ok","summary":"s","noteTitle":"n","tasks":[{"quiz":null,"id":"1","title":"T","kind":"code",
          "question":"Q","answer":"A"}],"ignoredRegions":["sidebar"]})");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->tasks.at(0).kind, TaskKind::code);
  EXPECT_EQ(a->ignored_regions, std::vector<std::string>{"sidebar"});

  // An empty list satisfies the required `tasks` key, whereas `ignoredRegions` may be left out
  // altogether and then stays empty.
  auto minimal = from_text<CaptureBatch>(R"({"status": "ok", "tasks": [], "noteTitle": "", "summary": ""})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_TRUE(minimal->tasks.empty());
  EXPECT_TRUE(minimal->ignored_regions.empty());
}

TEST(JsonRecord, HalfAnEmojiIsRefusedAsALoneSurrogate) {
  // A page that cuts a text between the two halves of a surrogate pair sends the first half alone.
  auto r = from_text<Profile>(R"({"name":"note \ud83d"})");
  ASSERT_FALSE(r);
  // Column 20 is the last hex digit: the value's opening quote is column 9, the backslash 15, and
  // `d83d` fills 17 to 20.
  EXPECT_EQ(r.error(), "lone surrogate in hex escape at line 1 column 20");
  auto whole = from_text<Profile>(R"({"name":"note \ud83d\ude00"})");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->name, "note 😀");
}

TEST(JsonRecord, SkippedUnknownValuesObeyTheNestingLimit) {
  // An unknown key's value is dropped unread, but may nest no deeper than a value that is kept: the
  // failure is the one reading the same text as a value gives.
  auto nested = [](std::size_t depth) {
    // The prefix is 20 bytes long, so the brackets start at column 21. With the object as the
    // first level, depth 126 makes 127 levels and passes. The 127th bracket, at column 21 + 126 =
    // 147, would open level 128 and is refused.
    return R"({"name":"a","extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  ASSERT_TRUE(from_text<Profile>(nested(126))) << from_text<Profile>(nested(126)).error();
  // All three depths fail at the same bracket, so whatever follows the limit has no effect on the
  // message.
  for (std::size_t depth : {127u, 128u, 3'000'000u}) {
    const std::string text = nested(depth);
    auto r = from_text<Profile>(text);
    ASSERT_FALSE(r) << depth;
    auto as_value = parse(text);
    ASSERT_FALSE(as_value) << depth;
    EXPECT_EQ(r.error(), as_value.error()) << depth;
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 147") << depth;
  }
  // Objects too, and in a skipped value that follows a kept one.
  std::string objects = R"({"starts":[1],"extra":)";
  // These objects are never closed, so the text is also cut short. Comparing with `parse` requires
  // both ways of reading to settle on the same failure.
  for (int i = 0; i < 200; ++i) objects += R"({"k":)";
  EXPECT_EQ(from_text<Profile>(objects).error(), parse(objects).error());
  // A failed skip leaves no nesting behind for the reader to trip on later.
  TextReader reader(R"([[[[1,]]]] [[[[2]]]])", 6);
  // The skip fails at the `]` after the comma, while four levels are open.
  EXPECT_FALSE(reader.skip_value());
  // Offset 11, counted from 0, is the first bracket of the second value. That value nests four
  // deep as well, so levels left over from the failed skip would bring the count to eight.
  reader.seek(11);
  EXPECT_TRUE(reader.skip_value());
}

// Unknown and duplicate keys are placed at the closing quote of the key, before its value is read:
// the second `tasks` ends at column 19, and the malformed `[}` after it is never reached. A
// missing field shows only at the closing brace and is placed on the byte before it, column 25 in
// the first case. Leaving out `ignoredRegions` is allowed, but an explicit null for it is refused.
TEST(JsonRecord, TextFailuresOfAStrictRecord) {
  expect_text_failures<CaptureBatch>({
      {R"({"status":"ok","tasks":[]})", "missing field `summary` at line 1 column 25"},
      {R"({"status":"ok","summary":"","noteTitle":""})", "missing field `tasks` at line 1 column 42"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[],"ignoredRegions":null})",
       "invalid type: null, expected a sequence at line 1 column 75"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[],"ignoredRegions":["sidebar", 3]})",
       "invalid type: integer `3`, expected a string at line 1 column 84"},
      {R"({"status":"ok","confidence":1})",
       std::string("unknown field `confidence`, ") + batch_keys + " at line 1 column 27"},
      {R"({"tasks":[],"tasks":[})", "duplicate field `tasks` at line 1 column 19"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[]} {})", "trailing characters at line 1 column 56"},
      {R"("x")", "invalid type: string \"x\", expected struct ModelCaptureBatch at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct ModelCaptureBatch at line 1 column 1"},
      {"@", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"status":"ok","summary":"s)", "EOF while parsing a string at line 1 column 27"},
      {R"({"status":"ok" "summary":"s"})", "expected `,` or `}` at line 1 column 16"},
      // Array form.
      {R"(["ok","s","t"])", "invalid length 3, expected struct ModelCaptureBatch with 5 elements at line 1 column 13"},
      {R"(["ok","s","t",[],null])", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"(["ok","s","t",[],[],[]])", "trailing characters at line 1 column 21"},
      {R"(["ok","s","t",[],[],])", "trailing comma at line 1 column 21"},
  });
  // `[]` gives length 1, not 0, because the defaulted `quiz` fills slot 0 and `id` is the first
  // field that cannot be absent. Elements are not shifted to make up for a missing quiz: in the
  // last case the string `1` is offered to `quiz` and refused there.
  expect_text_failures<CaptureTask>({
      {R"({"Kind":"code"})", std::string("unknown field `Kind`, ") + task_keys + " at line 1 column 7"},
      {R"({"kind":"code","type":"code"})", "duplicate field `kind` at line 1 column 21"},
      {R"({"id":"1","title":"T","question":"Q","answer":"A"})", "missing field `kind` at line 1 column 49"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"question":null})", "invalid type: null, expected a string at line 1 column 16"},
      {"[]", "invalid length 1, expected struct CaptureTask with 6 elements at line 1 column 1"},
      {R"([null,"1","T","code","Q"])",
       "invalid length 5, expected struct CaptureTask with 6 elements at line 1 column 24"},
      {R"(["1","T","code","Q","A"])", "invalid type: string \"1\", expected struct QuizAnswer at line 1 column 4"},
  });
}

// The wording follows the text form except for an array that is too long. Reading text stops at
// the sixth element with `trailing characters`, while a value already knows its full length, so
// the message can say 6.
TEST(JsonRecord, ValueFailuresCarryNoPosition) {
  expect_value_failures<CaptureBatch>({
      {R"({"status":"ok","tasks":[]})", "missing field `summary`"},
      {R"({"status":"ok","confidence":1})", std::string("unknown field `confidence`, ") + batch_keys},
      {R"(["ok","s","t"])", "invalid length 3, expected struct ModelCaptureBatch with 5 elements"},
      {R"(["ok","s","t",[],[],[]])", "invalid length 6, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ModelCaptureBatch"},
      {"null", "invalid type: null, expected struct ModelCaptureBatch"},
      {"2.5", "invalid type: floating point `2.5`, expected struct ModelCaptureBatch"},
      {"true", "invalid type: boolean `true`, expected struct ModelCaptureBatch"},
      {R"({"status":"ok","summary":"","noteTitle":"","tasks":[5]})",
       "invalid type: integer `5`, expected struct CaptureTask"},
  });
  // Both orders report `kind`: the message uses the field's main name, whichever spelling came
  // second.
  expect_value_failures<CaptureTask>({
      {R"({"kind":"code","type":"code"})", "duplicate field `kind`"},
      {R"({"type":"code","kind":"code"})", "duplicate field `kind`"},
  });
  // The same six-element array gives a different wording for a `buffered` value, so the helper has
  // to pass the mode on to `from_value`.
  expect_value_failures<CaptureBatch>({{R"(["ok","s","t",[],[],[]])", "invalid length 6, expected 5 elements in sequence"}},
                                      ValueMode::buffered);
}

TEST(JsonRecord, ArrayFormTakesDefaultsForTrailingFields) {
  // Four elements for five fields: only the last one, the defaulted `ignoredRegions`, is missing.
  auto batch = from_text<CaptureBatch>(R"(["ok", "s", "t", []])");
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->summary, "s");
  EXPECT_EQ(batch->note_title, "t");
  // Slots follow declaration order, so `quiz` comes first and needs an explicit null to hold its
  // place.
  auto task = from_text<CaptureTask>(R"([null, "1", "T", "code", "Q", "A"])");
  ASSERT_TRUE(task) << task.error();
  EXPECT_FALSE(task->quiz);
  EXPECT_EQ(task->answer, "A");
  // The form is chosen separately at each level: an array for the task, an object for its quiz,
  // and an array again for the option.
  auto v = parse(R"([{"options":[["a","Paris"]],"selectedOptionIds":["a"]}, "1", "T", "quiz", "Q", "A"])");
  ASSERT_TRUE(v);
  auto from_value_task = from_value<CaptureTask>(*v);
  ASSERT_TRUE(from_value_task) << from_value_task.error();
  ASSERT_TRUE(from_value_task->quiz);
  EXPECT_EQ(from_value_task->quiz->options.at(0), (QuizOption{"a", "Paris"}));
}

TEST(JsonRecord, AliasFillsTheFieldAndIsNeverWritten) {
  auto task = from_text<CaptureTask>(R"({"id":"1","title":"T","type":"code","question":"Q","answer":"A"})");
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->kind, TaskKind::code);
  // The input said `type`, but the output says `kind`. The absent `quiz` is written as null
  // because its description does not ask for omission.
  EXPECT_EQ(to_text(*task), R"({"quiz":null,"id":"1","title":"T","kind":"code","question":"Q","answer":"A"})");
}

TEST(JsonRecord, WritersAgreeAndReadBack) {
  // The quote, line feed and backslash must come out escaped, while the slash and the non-ASCII
  // `é` are written unchanged.
  CaptureTask task{QuizAnswer{{{"a", "Pa\"ris\n"}, {"b", "Lyon\\"}}, {"a"}}, "1", "T", TaskKind::quiz, "Q?", "é/x"};
  std::string compact = to_text(task);
  EXPECT_EQ(compact,
            R"({"quiz":{"options":[{"id":"a","text":"Pa\"ris\n"},{"id":"b","text":"Lyon\\"}],"selectedOptionIds":["a"]},)"
            R"("id":"1","title":"T","kind":"quiz","question":"Q?","answer":"é/x"})");
  // Writing directly and building a value first are separate routes to text and must give the same
  // bytes, here and in the indented style below.
  EXPECT_EQ(serialize(to_value(task)), compact);
  auto back = from_text<CaptureTask>(compact);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, task);
  auto indented = to_text(task, Style::indented);
  EXPECT_EQ(serialize(to_value(task), Style::indented), indented);
  auto back2 = from_text<CaptureTask>(indented);
  ASSERT_TRUE(back2) << back2.error();
  EXPECT_EQ(*back2, task);
}

TEST(JsonRecord, LenientRecordSkipsUnknownKeysAndAppliesPresenceClasses) {
  // As deep as the nesting limit lets a value go (the record itself is one level).
  std::string deep = std::string(126, '[') + std::string(126, ']');
  // Unknown keys stand before and between the known ones, so each skip must end exactly after its
  // value for the next key to be found.
  auto p = from_text<Profile>(R"({"extra":{"a":[1,{"b":null}],"c":"\u00e9"},"name":"n","more":)" + deep +
                              R"(,"presetId":"ctx","apiKey":"secret"})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "n");
  EXPECT_EQ(p->level, 3);  // the declared default
  EXPECT_TRUE(p->enabled);  // the member's own initial value
  EXPECT_EQ(p->context_id, "ctx");
  EXPECT_EQ(p->api_key, "secret");
  // `apiKey` was read above but does not appear here, because a legacy field is accepted on input
  // and not written. The unset `revision` is left out too.
  EXPECT_EQ(to_text(*p),
            R"({"name":"n","level":3,"width":0,"total":0,"offset":0,"scale":0.0,"enabled":true,"contextId":"ctx",)"
            R"("starts":[],"shortcuts":{}})");
  p->revision = 7;
  // The expected tail is exactly 14 characters long, counting the comma and the closing brace, so
  // it also shows that `revision` comes last.
  EXPECT_EQ(to_text(*p).substr(to_text(*p).size() - 14), R"(,"revision":7})");
}

// Columns count from 1: a value of the wrong type at the very start, and a line feed as the last byte
// read, still name a byte of the text.
TEST(JsonRecord, TypeFailurePositionsAreOneBased) {
  expect_text_failures<std::vector<std::string>>({
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"\n  {}", "invalid type: map, expected a sequence at line 2 column 2"},
      {"[\"a\",\n[]]", "invalid type: sequence, expected a string at line 1 column 6"},
      {"[\"a\",\n 7]", "invalid type: integer `7`, expected a string at line 2 column 2"},
  });
  expect_text_failures<Profile>({
      {"{\"level\":1\n}", "missing field `name` at line 1 column 11"},
  });
}

// An integer outside the range is an invalid value, while a number of another form is an invalid
// type: 300 does not fit u8, but `1.0` and `1e2` are floating point although whole.
// 18446744073709551616, one above the u64 maximum, turns into floating point, whereas
// 9223372036854775808 stays an integer and fails only the i64 range.
TEST(JsonRecord, ScalarRules) {
  expect_text_failures<Profile>({
      {R"({"name":"n","level":300})", "invalid value: integer `300`, expected u8 at line 1 column 23"},
      {R"({"name":"n","level":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 22"},
      {R"({"name":"n","level":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 23"},
      {R"({"name":"n","level":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 23"},
      {R"({"name":"n","level":"3"})", "invalid type: string \"3\", expected u8 at line 1 column 23"},
      {R"({"name":"n","level":null})", "invalid type: null, expected u8 at line 1 column 24"},
      {R"({"name":"n","width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"n","total":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 40"},
      {R"({"name":"n","offset":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40"},
      {R"({"name":"n","starts":[1,-1]})", "invalid value: integer `-1`, expected usize at line 1 column 26"},
      {R"({"name":"n","enabled":null})", "invalid type: null, expected a boolean at line 1 column 26"},
      {R"({"name":"n","enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {R"({"name":"n","enabled":tru})", "expected ident at line 1 column 26"},
      {R"({"name":"n","scale":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 23"},
      {R"({"name":"n","shortcuts":[]})", "invalid type: sequence, expected a map at line 1 column 24"},
      {R"({"name":"n","extra":[1,}]})", "expected value at line 1 column 24"},
      {R"({"name":"n","contextId":"a","presetId":"b"})", "duplicate field `contextId` at line 1 column 38"},
      {R"({"name":"x\ty\"z\\\u0000\u0007\u00ad\u0301","level":-1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 54"},
      {"[]", "invalid length 0, expected struct Profile with 12 elements at line 1 column 1"},
      {R"(["n",1,2,3,4,5.0,true])", "invalid length 7, expected struct Profile with 12 elements at line 1 column 21"},
  });
  // A parsed value still tells `2.0` from an integer, so the rule for whole numbers holds without
  // the source text.
  expect_value_failures<Profile>({
      {R"({"name":"n","level":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"name":"n","level":2.0})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"name":"n","total":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"name":"x\ty\"z\\\u0000\u0007\u00ad\u0301 é","level":"a\u2028"})",
       "invalid type: string \"a\\u{2028}\", expected u8"},
      {R"({"name":["x\ty\"z\\\u0000\u0007\u00ad\u0301 é"]})",
       "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string"},
      {R"({"name":"n","contextId":"a","presetId":"b"})", "duplicate field `contextId`"},
  });
  // The result of `parse` is dereferenced unchecked, so this literal must stay valid JSON.
  auto described = from_value<Profile>(*parse(R"({"name":"n","level":"x\ty\"z\\\u0000\u0007\u00ad\u0301 é"})"));
  EXPECT_EQ(described.error(), "invalid type: string \"x\\ty\\\"z\\\\\\0\\u{7}\\u{ad}\\u{301} é\", expected u8");

  // The integers sit at the ends of their types' ranges. In the map `a` appears twice and the last
  // entry wins, unlike a repeated record field, which is an error.
  auto ok = from_text<Profile>(
      R"({"name":"n","level":255,"width":4294967295,"total":18446744073709551615,"offset":-9223372036854775808,)"
      R"("scale":7,"starts":[0,18446744073709551615],"shortcuts":{"a":"1","b":"2","a":"3"}})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->level, 255);
  EXPECT_EQ(ok->total, 18446744073709551615ULL);
  EXPECT_EQ(ok->offset, INT64_MIN);
  EXPECT_EQ(ok->scale, 7.0);
  EXPECT_EQ(ok->shortcuts, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  std::string text = to_text(*ok, Style::indented);
  EXPECT_EQ(text,
            "{\n  \"name\": \"n\",\n  \"level\": 255,\n  \"width\": 4294967295,\n  \"total\": 18446744073709551615,\n"
            "  \"offset\": -9223372036854775808,\n  \"scale\": 7.0,\n  \"enabled\": true,\n  \"contextId\": null,\n"
            "  \"starts\": [\n    0,\n    18446744073709551615\n  ],\n  \"shortcuts\": {\n    \"a\": \"3\",\n"
            "    \"b\": \"2\"\n  }\n}");
  auto back = from_text<Profile>(text);
  ASSERT_TRUE(back) << back.error();
  // Equality holds because `api_key` is unset: a legacy value would not be in the written text and
  // could not come back.
  EXPECT_EQ(*back, *ok);
}

TEST(JsonRecord, ReadsDirectlyAtTheReaderPosition) {
  TextReader reader(R"([{"id":"a","text":"x"},{"id":"b","text":"y"}] tail)");
  std::vector<QuizOption> options;
  // `read` takes one value and leaves the rest of the text alone. Only `finish` objects to what is
  // left, after passing the space at column 46.
  ASSERT_TRUE(read(reader, options));
  EXPECT_EQ(options.size(), 2u);
  auto end = reader.finish();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), "trailing characters at line 1 column 47");
}

}  // namespace

// The declaration shown at the top of codec.hpp, kept compiling and behaving as described there.
namespace readme {

struct WindowFrame {
  double width = 0;
  double height = 0;
  std::optional<double> x;
  std::vector<std::string> tags;
  std::string legacy_name;
};

// The overload is found by argument-dependent lookup through `std::type_identity<WindowFrame>`, so
// it must stay in the struct's own namespace. Its `auto` return type also requires the definition
// to come before the first use.
constexpr auto json_record(std::type_identity<WindowFrame>) {
  namespace j = tolvek::json;
  return j::record<WindowFrame>("WindowFrame", j::required("width", &WindowFrame::width),
                                j::required("height", &WindowFrame::height).alias("h"),
                                j::optional("x", &WindowFrame::x),
                                j::defaulted("tags", &WindowFrame::tags)
                                    .default_to([] { return std::vector<std::string>{"main"}; })
                                    .omit_if_empty(),
                                j::legacy("name", &WindowFrame::legacy_name));
}

TEST(JsonRecord, ReadmeDeclaration) {
  auto frame = from_text<WindowFrame>(R"({"h":300,"width":400.5,"name":"old"})");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->height, 300.0);
  // The missing `tags` takes the declared list, not the member's empty initial value.
  EXPECT_EQ(frame->tags, std::vector<std::string>{"main"});
  EXPECT_EQ(frame->legacy_name, "old");
  EXPECT_EQ(to_text(*frame), R"({"width":400.5,"height":300.0,"x":null,"tags":["main"]})");
  frame->tags.clear();
  // `omit_if_empty` looks at emptiness, not at the default: the list holding `main` is written
  // above although it equals the default, and the cleared one is left out.
  EXPECT_EQ(to_text(*frame), R"({"width":400.5,"height":300.0,"x":null})");
  EXPECT_EQ(from_text<WindowFrame>(R"({"width":1,"h":2,"height":3})").error(),
            "duplicate field `height` at line 1 column 25");
  // `height` is missing as well, but the null is met first, and missing fields are checked only
  // once the object ends.
  EXPECT_EQ(from_text<WindowFrame>(R"({"width":1,"tags":null})").error(),
            "invalid type: null, expected a sequence at line 1 column 22");
  EXPECT_EQ(from_text<WindowFrame>(R"([1,2])").error(),
            "invalid length 2, expected struct WindowFrame with 5 elements at line 1 column 4");
  // The null fills slot 2, which `x` may not leave out of an array. Only the defaulted `tags` and
  // the legacy `name` remain, and both may be absent.
  auto array = from_text<WindowFrame>(R"([1,2,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->tags, std::vector<std::string>{"main"});
}

}  // namespace readme
}  // namespace tolvek::json::testing
