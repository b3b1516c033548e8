// Stored sessions: reading from every kind of input, the four writers, and the cleanup queue.

#include <gtest/gtest.h>

#include "records/cleanup_queue.hpp"
#include "records/stored_session.hpp"
#include "support.hpp"

namespace tolvek::records::testing {
namespace {

// Has no braces, so that a test can add keys after it and close the object itself.
const std::string required_keys = R"("id":"s1","title":"T","text":"body","updatedAt":"2026-01-02T03:04:05.678Z")";

// Sets all twenty fields to something other than their defaults, so a writer or reader that drops
// or swaps one shows up in the equality checks. The lists mix absent, empty and filled elements on
// purpose, because these must stay distinct through a round trip.
StoredSession full_session() {
  StoredSession s;
  s.cloud_action_ids = {"c1"};
  s.owner_user_id = "u1";
  s.capture_session_durations_ms = {1500, std::nullopt, 20};
  // Covers the three shapes an element can take: none, a single id, and a list. The list is empty
  // and must come back as a list, not as null.
  s.capture_session_recording_ids = {std::nullopt, RecordingIds{*base::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8")},
                                     RecordingIds{std::vector<base::Uuid>{}}};
  s.capture_session_response_timestamps = {"2026-01-02T03:04:05.678Z", std::nullopt};
  s.capture_session_questions = {std::vector<std::string>{"Q \"one\"\n"}, std::nullopt, std::vector<std::string>{}};
  s.capture_session_quizzes = {std::nullopt, std::vector<QuizAnswer>{{{{"a", "A"}}, {"a"}}}};
  s.capture_session_kinds = {"capture", "listen_demo"};
  s.capture_session_sources = {StoredAnalysisSource{"m", "p"}, std::nullopt};
  // The second start is the largest unsigned 64-bit number, which would lose digits if it passed
  // through a double or a signed type.
  s.capture_session_starts = {0, 18446744073709551615u};
  s.capture_session_timestamps = {"t0"};
  // The -5 needs a signed member; the other numbers here would not reveal a wrong sign.
  s.capture_session_revisions = {CaptureRevision{1, 1700000000000, 2, -5, "main"}};
  s.revision = 3;
  s.id = "s1";
  s.read_only = true;
  // Title and text exercise the string writer: non-ASCII letters and a slash must pass unchanged,
  // while the tab and the control character must be escaped.
  s.title = "Tïtle/ü";
  s.text = "line\tone\u0001";
  s.created_at = "2026-01-01T00:00:00.000Z";
  s.updated_at = "2026-01-02T03:04:05.678Z";
  s.context_id = "p1";
  return s;
}

// Copies the keys in the order the object holds them, which for Boost.JSON is the order of
// insertion, so it shows the writer's key order. The value must be an object. As the strings are
// copies, a temporary may be passed in.
std::vector<std::string> keys_of(const boost::json::value& v) {
  std::vector<std::string> keys;
  for (const auto& entry : v.get_object()) keys.emplace_back(entry.key());
  return keys;
}

// The expected text has 18 keys, not 20: revision and captureSessionRevisions are left out when
// unset or empty, whereas an unset ownerUserId is written as null.
TEST(StoredSessionRead, OnlyRequiredKeysGiveTheDefaults) {
  auto s = expect_reads<StoredSession>(
      "{" + required_keys + "}",
      R"({"cloudActionIds":[],"ownerUserId":null,"captureSessionDurationsMs":[],"captureSessionRecordingIds":[],)"
      R"("captureSessionResponseTimestamps":[],"captureSessionQuestions":[],"captureSessionQuizzes":[],)"
      R"("captureSessionKinds":[],"captureSessionSources":[],"captureSessionStarts":[],"captureSessionTimestamps":[],)"
      R"("id":"s1","readOnly":false,"title":"T","text":"body","createdAt":"","updatedAt":"2026-01-02T03:04:05.678Z",)"
      R"("contextId":""})");
  EXPECT_FALSE(s.owner_user_id);
  EXPECT_FALSE(s.revision);
  EXPECT_FALSE(s.read_only);
  // A required key has to be present, but its string may be empty.
  auto empty = stored_session_from_text(R"({"id":"","title":"","text":"","updatedAt":""})");
  ASSERT_TRUE(empty) << empty.error();
}

TEST(StoredSessionRead, NullAndOptionalElements) {
  // The last quiz list mixes both forms of an answer: an object, then an array whose option
  // `["a","A"]` is an array too. `Title` differs from `title` in case, so it counts as unknown and
  // its number is skipped without a type error.
  const std::string text =
      "{" + required_keys +
      R"(,"ownerUserId":null,"revision":null,"captureSessionDurationsMs":[null,5],"captureSessionQuestions":[[],null],)"
      R"("captureSessionQuizzes":[null,[],[{"options":[],"selectedOptionIds":[]},[[["a","A"]],["a"]]]],)"
      R"("unknown":{"a":[null]},"Title":1})";
  auto read = stored_session_from_text(text);
  ASSERT_TRUE(read) << read.error();
  auto from_value = stored_session_from_value(*json::parse(text));
  ASSERT_TRUE(from_value) << from_value.error();
  // The text reader and the value reader must build the same record from the same input.
  EXPECT_TRUE(*read == *from_value);
  const StoredSession& s = *read;
  EXPECT_FALSE(s.owner_user_id);
  EXPECT_FALSE(s.revision);
  ASSERT_EQ(s.capture_session_durations_ms.size(), 2u);
  EXPECT_FALSE(s.capture_session_durations_ms[0]);
  EXPECT_EQ(s.capture_session_durations_ms[1], 5u);
  ASSERT_EQ(s.capture_session_questions.size(), 2u);
  // An empty list is a present element with nothing in it; null, checked two lines below, is an
  // absent one. The quizzes further down keep the same distinction.
  ASSERT_TRUE(s.capture_session_questions[0]);
  EXPECT_TRUE(s.capture_session_questions[0]->empty());
  EXPECT_FALSE(s.capture_session_questions[1]);
  EXPECT_EQ(s.title, "T");
  ASSERT_EQ(s.capture_session_quizzes.size(), 3u);
  EXPECT_FALSE(s.capture_session_quizzes[0]);
  ASSERT_TRUE(s.capture_session_quizzes[1]);
  EXPECT_TRUE(s.capture_session_quizzes[1]->empty());
  ASSERT_TRUE(s.capture_session_quizzes[2]);
  ASSERT_EQ(s.capture_session_quizzes[2]->size(), 2u);
  EXPECT_EQ((*s.capture_session_quizzes[2])[1].options.at(0).text, "A");
}

TEST(StoredSessionRead, PresetIdIsAnOlderNameOfContextId) {
  // `presetId` fills context_id when read, but the writer knows only `contextId`, so a read
  // followed by a write renames the key.
  auto s = stored_session_from_text("{" + required_keys + R"(,"presetId":"p9"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->context_id, "p9");
  std::string written;
  stored_session_write_buffer(*s, written);
  EXPECT_NE(written.find(R"("contextId":"p9")"), std::string::npos);
  EXPECT_EQ(written.find("presetId"), std::string::npos);
  // Both names fill one field, so giving both is a repeat, whichever comes first, and the message
  // names `contextId` in either order. It fails from a parsed value too, because the two keys
  // differ there and both survive parsing.
  for (const char* pair : {R"("contextId":"a","presetId":"b")", R"("presetId":"b","contextId":"a")"}) {
    const std::string text = "{" + required_keys + "," + pair + "}";
    expect_value_failures<StoredSession>({{text, "duplicate field `contextId`"}});
    auto r = stored_session_from_text(text);
    ASSERT_FALSE(r);
    // The expected message is 27 characters long; the cut removes the position that the text
    // reader adds after it.
    EXPECT_EQ(r.error().substr(0, 27), "duplicate field `contextId`");
  }
}

TEST(StoredSessionRead, Failures) {
  // With the required keys in place, a row that adds one bad value fails for that value and not
  // for a missing field.
  const std::string k = required_keys + ",";
  // Missing fields are reported in record order, not input order: with text and updatedAt both
  // absent, text is named. Null is no substitute for a default in lists, strings or booleans. A
  // quiz answer refuses unknown keys, although the session around it skips them.
  expect_value_failures<StoredSession>({
      {"null", "invalid type: null, expected struct StoredSession"},
      {R"("s")", "invalid type: string \"s\", expected struct StoredSession"},
      {"{}", "missing field `id`"},
      {R"({"text":"","updatedAt":""})", "missing field `id`"},
      {R"({"id":"","title":""})", "missing field `text`"},
      {R"({"id":"","title":"","text":""})", "missing field `updatedAt`"},
      {R"({"ID":"","title":"","text":"","updatedAt":""})", "missing field `id`"},
      {"{" + k + R"("readOnly":null})", "invalid type: null, expected a boolean"},
      {"{" + k + R"("createdAt":null})", "invalid type: null, expected a string"},
      {"{" + k + R"("cloudActionIds":null})", "invalid type: null, expected a sequence"},
      {"{" + k + R"("captureSessionRevisions":null})", "invalid type: null, expected a sequence"},
      {"{" + k + R"("captureSessionStarts":[null]})", "invalid type: null, expected usize"},
      {"{" + k + R"("captureSessionStarts":[-1]})", "invalid value: integer `-1`, expected usize"},
      {"{" + k + R"("captureSessionDurationsMs":[1.5]})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + k + R"("revision":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + k + R"("revision":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + k + R"("revision":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {"{" + k + R"("revision":"5"})", "invalid type: string \"5\", expected u64"},
      {"{" + k + R"("captureSessionKinds":[null]})", "invalid type: null, expected a string"},
      {"{" + k + R"("captureSessionRevisions":[null]})", "invalid type: null, expected struct CaptureRevision"},
      {"{" + k + R"("captureSessionQuizzes":[[null]]})", "invalid type: null, expected struct QuizAnswer"},
      {"{" + k + R"("captureSessionQuizzes":[[{"options":[],"selectedOptionIds":[],"x":0}]]})",
       "unknown field `x`, expected `options` or `selectedOptionIds`"},
      {"{" + k + R"("captureSessionRecordingIds":["nope"]})",
       "data did not match any variant of untagged enum RecordingIds"},
      {"{" + k + R"("captureSessionSources":[{"model":"m"}]})", "missing field `provider`"},
  });
}

// Element counts of the array form: the optional positions before `updatedAt` may be cut off.
std::string session_array(std::size_t count) {
  // The order is that of the record's fields. Positions 13, 15, 16 and 18 (id, title, text,
  // updatedAt) have no default; the last entry is one more than the record takes.
  const std::vector<std::string> values = {
      "[]", "null", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "null", "\"s1\"", "false",
      "\"T\"", "\"body\"", "\"c\"", "\"u\"", "\"ctx\"", "\"surplus\""};
  std::string out = "[";
  // The count must not exceed the 21 values, since the index is not checked. A count of 2 gives
  // `[[],null]`.
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

TEST(StoredSessionRead, ArrayForm) {
  auto twenty = stored_session_from_text(session_array(20));
  ASSERT_TRUE(twenty) << twenty.error();
  EXPECT_EQ(twenty->context_id, "ctx");
  EXPECT_EQ(twenty->updated_at, "u");
  // Without position 19 the context id falls back to the empty string.
  auto nineteen = stored_session_from_value(*json::parse(session_array(19)));
  ASSERT_TRUE(nineteen) << nineteen.error();
  EXPECT_EQ(nineteen->context_id, "");
  const std::string e = ", expected struct StoredSession with 20 elements";
  // The number is the index of the first missing position that has no default, not the element
  // count. With 17 elements, createdAt at 17 is defaulted and updatedAt at 18 fails; with 14,
  // readOnly is defaulted and the title at 15 fails; with none, it is the id at 13.
  expect_value_failures<StoredSession>({
      {session_array(18), "invalid length 18" + e},
      {session_array(17), "invalid length 18" + e},
      {session_array(16), "invalid length 16" + e},
      {session_array(15), "invalid length 15" + e},
      {session_array(14), "invalid length 15" + e},
      {session_array(13), "invalid length 13" + e},
      {session_array(0), "invalid length 13" + e},
      {session_array(21), "invalid length 21, expected fewer elements in array"},
  });
  // The same surplus element gets a different message in buffered mode, so the mode has to be
  // passed on to the reader.
  expect_value_failures<StoredSession>({{session_array(21), "invalid length 21, expected 20 elements in sequence"}},
                                       json::ValueMode::buffered);
  auto long_text = stored_session_from_text(session_array(21));
  ASSERT_FALSE(long_text);
  // The longer text has a comma where the 20-element text has its closing bracket, so one column
  // further is the first character of the surplus element.
  EXPECT_EQ(long_text.error(), "trailing characters at line 1 column " + std::to_string(session_array(20).size() + 1));
}

TEST(StoredSessionRead, RepeatedKeyFailsInTextButNotInAParsedValue) {
  const std::string text = R"({"id":"s","title":"a","text":"","updatedAt":"","title":"b"})";
  auto r = stored_session_from_text(text);
  ASSERT_FALSE(r);
  // Column 54 is the closing quote of the second `title`: the repeat is noticed once the key has
  // been read, before its value.
  EXPECT_EQ(r.error(), "duplicate field `title` at line 1 column 54");
  auto v = stored_session_from_value(*json::parse(text));
  ASSERT_TRUE(v) << v.error();
  // The parsed object holds one entry per key, with the later value in place of the earlier, so
  // the reader has no repeat left to see.
  EXPECT_EQ(v->title, "b");
}

TEST(StoredSessionWrite, KeysAndOmissions) {
  StoredSession s;
  s.id = "s";
  auto v = stored_session_to_json(s);
  auto keys = keys_of(v);
  // Without the two keys that can be omitted there are 18, and `id` directly follows
  // captureSessionTimestamps. The omitted keys belong between those two, which is why index 11 is
  // checked at each step below.
  ASSERT_EQ(keys.size(), 18u);
  EXPECT_EQ(keys[10], "captureSessionTimestamps");
  EXPECT_EQ(keys[11], "id");
  EXPECT_TRUE(v.at("ownerUserId").is_null());
  EXPECT_EQ(v.at("readOnly"), false);
  EXPECT_EQ(v.at("contextId"), "");

  // Zero is still a value: the key is left out when the revision is unset, not when it is 0.
  s.revision = 0;
  keys = keys_of(stored_session_to_json(s));
  ASSERT_EQ(keys.size(), 19u);
  EXPECT_EQ(keys[11], "revision");

  // One default-made entry is enough to bring the list out. It goes before `revision`, which moves
  // from index 11 to 12.
  s.capture_session_revisions.push_back({});
  keys = keys_of(stored_session_to_json(s));
  ASSERT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys[11], "captureSessionRevisions");

  s.capture_session_durations_ms = {1500, std::nullopt, 20};
  std::string text;
  stored_session_write_buffer(s, text);
  // An absent duration is written as null rather than skipped, so later durations keep their
  // index.
  EXPECT_NE(text.find(R"("captureSessionDurationsMs":[1500,null,20])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("revision":0,"id":"s")"), std::string::npos) << text;
}

TEST(StoredSessionWrite, FourWritersAgreeAndReadBack) {
  const StoredSession s = full_session();
  std::string buffer;
  stored_session_write_buffer(s, buffer);
  // The cap of 1 MiB is far above the size of this record, so the sink refuses nothing here.
  CappedSink compact(1 << 20);
  ASSERT_TRUE(stored_session_write_compact(s, compact));
  CappedSink pretty(1 << 20);
  ASSERT_TRUE(stored_session_write_pretty(s, pretty));
  EXPECT_EQ(compact.text(), buffer);
  EXPECT_EQ(json::serialize(stored_session_to_json(s)), buffer);
  EXPECT_NE(pretty.text(), buffer);
  // Parsing the indented text and writing it compactly gives the buffer again, so the two layouts
  // differ in whitespace only.
  EXPECT_EQ(json::serialize(*json::parse(pretty.text())), buffer);
  EXPECT_NE(buffer.find(R"("title":"Tïtle/ü")"), std::string::npos) << buffer;
  // In a raw string the backslashes are literal, so this looks for the written escapes and not for
  // the characters themselves.
  EXPECT_NE(buffer.find(R"("text":"line\tone\u0001")"), std::string::npos) << buffer;
  for (const std::string& text : {buffer, pretty.text()}) {
    auto back = stored_session_from_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == s);
    // Reads in buffered mode, so the full record passes through this mode as well as the text
    // reader.
    auto from_value = stored_session_from_value(*json::parse(text), json::ValueMode::buffered);
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_TRUE(*from_value == s);
  }
}

TEST(StoredSessionWrite, PrettyLayout) {
  StoredSession s;
  s.id = "s";
  s.capture_session_starts = {4};
  s.capture_session_sources = {StoredAnalysisSource{"m", "p"}, std::nullopt};
  CappedSink sink(1 << 20);
  ASSERT_TRUE(stored_session_write_pretty(s, sink));
  // An empty list stays on one line, while a filled one puts each element on its own line, nulls
  // included. There is no newline after the last brace.
  EXPECT_EQ(sink.text(),
            "{\n"
            "  \"cloudActionIds\": [],\n"
            "  \"ownerUserId\": null,\n"
            "  \"captureSessionDurationsMs\": [],\n"
            "  \"captureSessionRecordingIds\": [],\n"
            "  \"captureSessionResponseTimestamps\": [],\n"
            "  \"captureSessionQuestions\": [],\n"
            "  \"captureSessionQuizzes\": [],\n"
            "  \"captureSessionKinds\": [],\n"
            "  \"captureSessionSources\": [\n"
            "    {\n"
            "      \"model\": \"m\",\n"
            "      \"provider\": \"p\"\n"
            "    },\n"
            "    null\n"
            "  ],\n"
            "  \"captureSessionStarts\": [\n"
            "    4\n"
            "  ],\n"
            "  \"captureSessionTimestamps\": [],\n"
            "  \"id\": \"s\",\n"
            "  \"readOnly\": false,\n"
            "  \"title\": \"\",\n"
            "  \"text\": \"\",\n"
            "  \"createdAt\": \"\",\n"
            "  \"updatedAt\": \"\",\n"
            "  \"contextId\": \"\"\n"
            "}");
}

TEST(CleanupQueue, WritesAnIndentedArrayAndReadsItBack) {
  CappedSink empty(1 << 20);
  ASSERT_TRUE(cleanup_queue_write({}, empty));
  EXPECT_EQ(empty.text(), "[]");

  StoredSession small;
  small.id = "a";
  std::vector<StoredSession> queue = {full_session(), small};
  CappedSink sink(1 << 20);
  ASSERT_TRUE(cleanup_queue_write(queue, sink));
  // The 30 characters are 2 for the bracket line, 4 for the brace line and 24 for the first key
  // line, which shows each session indented one level deeper than when written alone.
  EXPECT_EQ(sink.text().substr(0, 30), "[\n  {\n    \"cloudActionIds\": [\n");
  EXPECT_EQ(sink.text().back(), ']');
  auto back = cleanup_queue_from_text(sink.text());
  ASSERT_TRUE(back) << back.error();
  // The queue keeps its order and its mix of a full and a nearly empty session.
  EXPECT_TRUE(*back == queue);

  CappedSink compact(1 << 20);
  ASSERT_TRUE(cleanup_queue_write(queue, compact, json::Style::compact));
  EXPECT_EQ(compact.text(), json::to_text(queue));
}

TEST(CleanupQueue, OneBadSessionFailsTheWholeList) {
  auto r = cleanup_queue_from_text(R"([{"id":"a","title":"","text":"","updatedAt":""},{"id":"b","title":""}])");
  ASSERT_FALSE(r);
  // The first session is good but does not save the list. Column 68 is the last character before
  // the second object's closing brace: a missing key can be known only when the object ends.
  EXPECT_EQ(r.error(), "missing field `text` at line 1 column 68");
  auto not_list = cleanup_queue_from_text("{}");
  ASSERT_FALSE(not_list);
  EXPECT_TRUE(not_list.error().starts_with("invalid type: map, expected a sequence at line 1 column "))
      << not_list.error();
}

TEST(CleanupQueue, TheCapStopsTheWriteAtTheCrossingPiece) {
  std::vector<StoredSession> queue(3, full_session());
  // The long text makes the middle session dominate the size, so half of the whole falls well
  // inside it, after one complete session.
  queue[1].text = std::string(50000, 'n');
  CappedSink all(1 << 20);
  ASSERT_TRUE(cleanup_queue_write(queue, all));
  const std::string whole = all.text();

  // The sink refuses only what would go past its limit, so a limit equal to the full size must
  // succeed.
  CappedSink exact(whole.size());
  ASSERT_TRUE(cleanup_queue_write(queue, exact));
  EXPECT_EQ(exact.text(), whole);

  CappedSink capped(whole.size() / 2);
  auto ok = cleanup_queue_write(queue, capped);
  ASSERT_FALSE(ok);
  // The sink's own message has to reach the caller unchanged.
  EXPECT_EQ(ok.error(), notes_limit);
  EXPECT_TRUE(capped.reached());
  // Whatever was accepted before the refusal is an exact prefix of the full output, with no
  // closing brackets added after the failure.
  EXPECT_EQ(whole.substr(0, capped.text().size()), capped.text());
  // Nothing is offered after the refusal.
  EXPECT_EQ(capped.refusals(), 1);
}

}  // namespace
}  // namespace tolvek::records::testing
