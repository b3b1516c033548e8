// Session mutations: the `mutations` argument and the `sessions-mutated` payload.

#include <gtest/gtest.h>

#include "records/sessions_mutation.hpp"
#include "records/sessions_state.hpp"
#include "support.hpp"

namespace tolvek::records::testing {
namespace {

// Parses the text and reads the list from the resulting value, so the errors have no position. The
// text must be valid JSON.
Result<std::vector<SessionsMutation>> read_mutations(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return sessions_mutations_from_value(*v);
}

// The assertion returns from this helper only: an input that wrongly reads ends its own list of
// cases, and the calling test carries on.
void expect_list_failures(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = read_mutations(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// The tail shared by the unknown-variant errors. It names the variants in a fixed order, which is
// part of the message.
const std::string tags = "expected one of `selectSession`, `createSession`, `updateSession`, `renameSession`, "
                         "`reorderSessions`, `deleteSessions`";

// A mutation is either an object with a `type` key or an array whose first element is the type and
// whose other elements are the fields in order.
TEST(SessionsMutation, ReadsEveryVariantInBothForms) {
  // In an object the type may come after the fields. A key the chosen variant does not use is
  // skipped unread, so `"title":5` does no harm to selectSession although the same value fails in
  // renameSession.
  auto r = read_mutations(R"([{"type":"selectSession","sessionId":"a"},{"sessionId":"a","type":"selectSession","title":5,"n":1},)"
                R"(["renameSession","s","T","u"],{"type":"deleteSessions","sessionIds":[]},)"
                R"({"type":"reorderSessions","sessionIds":["b","a"]},)"
                R"({"type":"createSession","session":{"id":"n","title":"","text":"","updatedAt":"","presetId":"p"}},)"
                R"(["updateSession",{"id":"n","title":"","text":"","updatedAt":""}]])");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 7u);
  EXPECT_EQ(std::get<SelectSession>((*r)[0].value).session_id, "a");
  // The skipped keys leave no trace: both spellings give equal mutations.
  EXPECT_TRUE((*r)[0] == (*r)[1]);
  const auto& rename = std::get<RenameSession>((*r)[2].value);
  EXPECT_EQ(rename.session_id, "s");
  EXPECT_EQ(rename.title, "T");
  EXPECT_EQ(rename.updated_at, "u");
  // Deleting nothing is a valid request.
  EXPECT_TRUE(std::get<DeleteSessions>((*r)[3].value).session_ids.empty());
  EXPECT_EQ(std::get<ReorderSessions>((*r)[4].value).session_ids, (std::vector<std::string>{"b", "a"}));
  // The key `presetId` fills context_id.
  EXPECT_EQ(std::get<CreateSession>((*r)[5].value).session.context_id, "p");
  EXPECT_EQ(std::get<UpdateSession>((*r)[6].value).session.id, "n");
  EXPECT_TRUE(read_mutations("[]") && read_mutations("[]")->empty());
}

TEST(SessionsMutation, Failures) {
  // The type is settled first, then the fields are taken in order, so a renameSession with a
  // numeric title and no updatedAt reports the title. Lengths in the array form leave out the
  // type: `["renameSession","a","t"]` has length 2. An empty session array reports 13, because its
  // first thirteen elements have defaults and the id after them does not. One bad mutation fails
  // the whole list, even between two good ones.
  expect_list_failures({
      {"{}", "invalid type: map, expected a sequence"},
      {R"(["selectSession"])", "invalid type: string \"selectSession\", expected internally tagged enum SessionsMutation"},
      {R"([{"type":"SelectSession","sessionId":"a"}])", "unknown variant `SelectSession`, " + tags},
      {R"([{"type":5}])", "invalid type: integer `5`, expected variant identifier"},
      {R"([{"type":true}])", "invalid type: boolean `true`, expected variant identifier"},
      {R"([{"type":null}])", "invalid type: null, expected variant identifier"},
      {R"([{"type":[]}])", "invalid type: sequence, expected variant identifier"},
      {R"([{"type":{}}])", "invalid type: map, expected variant identifier"},
      {R"([{"sessionId":"a"}])", "missing field `type`"},
      {R"([{"type":"renameSession","sessionId":"a","title":"t"}])", "missing field `updatedAt`"},
      {R"([{"type":"renameSession","updatedAt":"u"}])", "missing field `sessionId`"},
      {R"([{"type":"renameSession","sessionId":"a","title":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"type":"deleteSessions","sessionIds":"a"}])", "invalid type: string \"a\", expected a sequence"},
      {R"([{"type":"deleteSessions","sessionIds":[null]}])", "invalid type: null, expected a string"},
      {R"([{"type":"createSession","session":{"title":"","text":"","updatedAt":""}}])", "missing field `id`"},
      {R"([{"type":"createSession","session":null}])", "invalid type: null, expected struct StoredSession"},
      {R"([{"type":"createSession","session":[]}])",
       "invalid length 13, expected struct StoredSession with 20 elements"},
      {R"([[]])", "missing field `type`"},
      {R"([[5]])", "invalid type: integer `5`, expected variant identifier"},
      {R"([["nope"]])", "unknown variant `nope`, " + tags},
      {R"([["renameSession","a","t"]])",
       "invalid length 2, expected struct variant SessionsMutation::RenameSession with 3 elements"},
      {R"([["selectSession"]])",
       "invalid length 0, expected struct variant SessionsMutation::SelectSession with 1 element"},
      {R"([["selectSession","a","b"]])", "invalid length 2, expected 1 element in sequence"},
      {R"([["renameSession","a","t","u","x"]])", "invalid length 4, expected 3 elements in sequence"},
      {R"([{"type":"selectSession","sessionId":"a"},{"type":"selectSession"},{"type":"selectSession","sessionId":"b"}])",
       "missing field `sessionId`"},
  });
  // Inside a mutation the session is read from the held copy: a surplus array has that wording.
  std::string long_session = R"([[],null,[],[],[],[],[],[],[],[],[],[],null,"s",false,"t","x","c","u","p","more"])";
  // Twenty elements fill the session and "more" is the twenty-first.
  expect_list_failures({{R"([["createSession",)" + long_session + "]]",
                         "invalid length 21, expected 20 elements in sequence"}});
}

TEST(SessionsMutation, WritesCompactObjectsTypeFirst) {
  std::vector<SessionsMutation> list;
  list.push_back({SelectSession{"a"}});
  std::string out;
  sessions_mutations_write_buffer(list, out);
  // The type comes first, followed by the fields, with no spaces between them.
  EXPECT_EQ(out, R"([{"type":"selectSession","sessionId":"a"}])");

  StoredSession session;
  session.id = "n";
  session.context_id = "p";
  // Covers the five variants not written above; an empty id list is written as `[]`, not left out.
  list = {{ReorderSessions{{"b", "a"}}}, {RenameSession{"s", "T", "u"}}, {DeleteSessions{}},
          {CreateSession{session}}, {UpdateSession{session}}};
  out.clear();
  sessions_mutations_write_buffer(list, out);
  std::string session_text;
  // The expected session text comes from the session's own writer, so this test pins only how a
  // mutation wraps it and need not change when a session gains a field.
  stored_session_write_buffer(session, session_text);
  EXPECT_EQ(out, R"([{"type":"reorderSessions","sessionIds":["b","a"]},)"
                 R"({"type":"renameSession","sessionId":"s","title":"T","updatedAt":"u"},)"
                 R"({"type":"deleteSessions","sessionIds":[]},)"
                 R"({"type":"createSession","session":)" + session_text + "},"
                 R"({"type":"updateSession","session":)" + session_text + "}]");
  // Reading the output back must give an equal list, which ties the writer to the object form the
  // reader accepts.
  auto back = read_mutations(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == list);
  out.clear();
  sessions_mutations_write_buffer({}, out);
  EXPECT_EQ(out, "[]");
}

// Each argument is looked up by name in the payload of one command, and a failure puts the names
// of both in front of the reader's own message.
TEST(SessionsCommandArgs, ReadFailuresNameTheArgumentAndTheCommand) {
  const char* apply = "apply_sessions_mutations";
  auto args = json::parse(R"({"mutations":[{"type":"selectSession","sessionId":"a"}],"initialState":null})");
  ASSERT_TRUE(args);
  auto payload = json::CommandPayload::of(*args);
  auto mutations = sessions_mutations_command_arg(apply, "mutations", payload);
  ASSERT_TRUE(mutations) << mutations.error();
  EXPECT_EQ(mutations->size(), 1u);
  // For an optional state null means none, so the read succeeds and holds nothing.
  auto initial = optional_sessions_state_command_arg(apply, "initialState", payload);
  ASSERT_TRUE(initial) << initial.error();
  EXPECT_FALSE(*initial);

  // Both arguments are present but have the wrong shape, so the failures come from the readers and
  // not from the lookup.
  auto bad = json::parse(R"({"mutations":{},"initialState":{"sessions":null}})");
  ASSERT_TRUE(bad);
  auto bad_payload = json::CommandPayload::of(*bad);
  auto m = sessions_mutations_command_arg(apply, "mutations", bad_payload);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(),
            "invalid args `mutations` for command `apply_sessions_mutations`: invalid type: map, expected a sequence");
  auto st = optional_sessions_state_command_arg(apply, "initialState", bad_payload);
  ASSERT_FALSE(st);
  // The prefix names the argument only; that the null sits in its `sessions` key is not part of
  // the message.
  EXPECT_EQ(st.error(), "invalid args `initialState` for command `apply_sessions_mutations`: invalid type: null, "
                        "expected a sequence");
  // This payload has no `state` key at all. The argument is required, so the lookup itself fails,
  // and its message names the command a second time.
  auto missing = sessions_state_command_arg("initialize_sessions_state", "state", bad_payload);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `state` for command `initialize_sessions_state`: command "
                             "initialize_sessions_state missing required key state");
}

}  // namespace
}  // namespace tolvek::records::testing
