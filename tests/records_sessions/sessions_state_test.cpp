// The sessions state: read from parsed values, written as a value and as compact text.

#include <gtest/gtest.h>

#include "records/sessions_state.hpp"
#include "support.hpp"

namespace tolvek::records::testing {
namespace {

// Holds just the four keys a session cannot do without, so the session reader accepts it; the
// tests splice it into larger texts.
const std::string session = R"({"id":"s1","title":"T","text":"","updatedAt":"u"})";

TEST(SessionsState, OnlySessionsGivesTheDefaults) {
  auto s = sessions_state_from_value(*json::parse(R"({"sessions":[]})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->active_session_id);
  EXPECT_FALSE(s->order_initialized);
  EXPECT_EQ(s->analysis_backfill_version, 0u);
  EXPECT_TRUE(s->sessions.empty());
  EXPECT_TRUE(s->seeded_session_ids.empty());
  // The writer puts out all five keys although the input had one: a missing active id becomes
  // null, not an omitted key.
  std::string text;
  sessions_state_write_buffer(*s, text);
  EXPECT_EQ(text,
            R"({"activeSessionId":null,"orderInitialized":false,"analysisBackfillVersion":0,"sessions":[],"seededSessionIds":[]})");
}

TEST(SessionsState, RoundTripsThroughBothWriters) {
  auto s = sessions_state_from_value(*json::parse(
      R"({"seededSessionIds":["s1"],"sessions":[)" + session + R"(,[[]]]})"));
  // The second session is malformed: the whole state fails with its message.
  ASSERT_FALSE(s);
  // The bad session is `[[]]`, an array holding nothing but an empty cloudActionIds. Positions 1
  // to 12 fall back to defaults, and 13, the id, is the first that has none, so the message says
  // 13.
  EXPECT_EQ(s.error(), "invalid length 13, expected struct StoredSession with 20 elements");

  // Takes the largest u32, 4294967295, an unknown key `x` that must be skipped, and two sessions
  // with the same id.
  auto good = sessions_state_from_value(*json::parse(R"({"activeSessionId":"s1","orderInitialized":true,)"
                                                     R"("analysisBackfillVersion":4294967295,"sessions":[)" +
                                                     session + "," + session + R"(],"seededSessionIds":["s1"],"x":[{}]})"));
  ASSERT_TRUE(good) << good.error();
  // Both copies stay: the reader does not merge sessions that share an id.
  EXPECT_EQ(good->sessions.size(), 2u);
  EXPECT_EQ(good->analysis_backfill_version, 4294967295u);
  std::string text;
  sessions_state_write_buffer(*good, text);
  auto value = sessions_state_to_json(*good);
  // The direct writer and the value writer must agree on key order and number format, or this
  // comparison breaks.
  EXPECT_EQ(json::serialize(value), text);
  const std::string head = R"({"activeSessionId":"s1","orderInitialized":true,"analysisBackfillVersion":4294967295,"sessions":[)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The text ends right after seededSessionIds, so the skipped `x` is not carried into the output.
  EXPECT_TRUE(text.ends_with(R"(],"seededSessionIds":["s1"]})")) << text;
  std::string one;
  stored_session_write_buffer(good->sessions[0], one);
  // A session inside the state has the same bytes as one written alone.
  EXPECT_NE(text.find("\"sessions\":[" + one + "," + one + "]"), std::string::npos);
  auto back = sessions_state_from_value(value);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == *good);
}

TEST(SessionsState, Failures) {
  // Numbers must be written as integers: 1.0 is refused, and 4294967296 is one past the u32 range.
  // In array form position 0 must be present, though it may be null, while 1 and 2 have defaults;
  // `[null]` therefore fails at 3, the sessions.
  expect_value_failures<SessionsState>({
      {"null", "invalid type: null, expected struct SessionsState"},
      {"5", "invalid type: integer `5`, expected struct SessionsState"},
      {"{}", "missing field `sessions`"},
      {R"({"activeSessionId":5,"sessions":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"orderInitialized":null,"sessions":[]})", "invalid type: null, expected a boolean"},
      {R"({"analysisBackfillVersion":4294967296,"sessions":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"analysisBackfillVersion":-1,"sessions":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"analysisBackfillVersion":1.0,"sessions":[]})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"analysisBackfillVersion":null,"sessions":[]})", "invalid type: null, expected u32"},
      {R"({"sessions":{}})", "invalid type: map, expected a sequence"},
      {R"({"sessions":[],"seededSessionIds":null})", "invalid type: null, expected a sequence"},
      {R"({"sessions":[],"seededSessionIds":[null]})", "invalid type: null, expected a string"},
      {R"({"sessions":[null]})", "invalid type: null, expected struct StoredSession"},
      {"[]", "invalid length 0, expected struct SessionsState with 5 elements"},
      {"[null]", "invalid length 3, expected struct SessionsState with 5 elements"},
      {"[null,true,1]", "invalid length 3, expected struct SessionsState with 5 elements"},
      {"[null,true,1,[],[],0]", "invalid length 6, expected fewer elements in array"},
  });
  // Four elements are enough because the last position, seededSessionIds, has a default.
  auto four = sessions_state_from_value(*json::parse("[\"a\",true,1,[" + session + "]]"));
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->active_session_id, "a");
  EXPECT_TRUE(four->seeded_session_ids.empty());
}

}  // namespace
}  // namespace tolvek::records::testing
