// The answer of a batch written from the kept texts of its sessions: after every kind of change it is
// the very text a fresh write of the stored state gives, and a session's kept text is replaced
// exactly when that session changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "records/sessions_mutation.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using namespace records;

using Texts = std::map<std::string, const std::string*>;

class SessionsAnswerTest : public SessionsDirTest {
 protected:
  void SetUp() override {
    SessionsDirTest::SetUp();
    store_ = std::make_unique<SessionsStore>(services());
  }

  // The kept text of each session, by id (the pointer says whether it is the same text object).
  Texts kept() {
    Texts out;
    auto entry = sessions_cache_entry_copy(sessions_path());
    if (!entry) return out;
    for (const auto& [id, piece] : entry->session_texts) out[id] = piece.text.get();
    return out;
  }

  // The answer of the stored state, twice (the second from kept texts only), checked against a plain
  // write of the state and of the state read back from disk.
  void expect_answer_is_fresh(const std::shared_ptr<const SessionsState>& state, const std::string& step) {
    std::string plain;
    sessions_state_write_buffer(*state, plain);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(desktop::json_pieces_text(sessions_answer(*store_, *state)), plain) << step << ", answer " << round;
    }
    forget_sessions_cache();
    auto on_disk = sessions_store_load_with_selection(services());
    ASSERT_TRUE(on_disk && *on_disk) << step;
    std::string from_disk;
    sessions_state_write_buffer(**on_disk, from_disk);
    EXPECT_EQ(plain, from_disk) << step;
  }

  std::unique_ptr<SessionsStore> store_;
};

StoredSession heard_listen_session(std::string id) {
  auto s = session(std::move(id));
  s.capture_session_starts = {0};
  s.capture_session_kinds = {"listen"};
  s.capture_session_durations_ms = {std::uint64_t{4000}};
  s.capture_session_timestamps = {"2026-02-01T10:00:00Z"};
  s.text = "heard";
  return s;
}

TEST_F(SessionsAnswerTest, EveryKindOfChangeReplacesTheTextsOfExactlyTheSessionsItChanged) {
  auto seeded = sessions_apply_mutations(
      *store_, "main", {},
      state_of({session("A", "2026-01-04T00:00:00Z", "a"), session("B", "2026-01-03T00:00:00Z", "b"),
                session("C", "2026-01-02T00:00:00Z", "c"), heard_listen_session("L")},
               "B"));
  ASSERT_TRUE(seeded) << seeded.error();
  (void)sessions_answer(*store_, **seeded);
  StoredSession b = (*seeded)->sessions[1];
  ASSERT_EQ(b.id, "B");

  struct Step {
    std::string name;
    std::function<std::vector<SessionsMutation>()> mutations;
    std::set<std::string> changed;  // sessions the step must change (it may change others too)
    bool fails = false;
  };
  const std::vector<Step> steps = {
      {"note edited", [&] { b.text += " more"; return std::vector<SessionsMutation>{{UpdateSession{b}}}; }, {"B"}},
      {"capture appended", [&] {
         b.capture_session_starts.push_back(b.text.size());
         b.text += "\n\nanswer";
         b.capture_session_timestamps.push_back("2026-02-02T00:00:00Z");
         return std::vector<SessionsMutation>{{UpdateSession{b}}};
       }, {"B"}},
      {"update equal to the stored session", [&] { return std::vector<SessionsMutation>{{UpdateSession{b}}}; }, {}},
      {"renamed", [] { return std::vector<SessionsMutation>{{RenameSession{"C", "New title", "2026-03-01T00:00:00Z"}}}; },
       {"C"}},
      {"created", [] { return std::vector<SessionsMutation>{{CreateSession{session("D", "2026-04-01T00:00:00Z", "d")}}}; },
       {"D"}},
      {"create of an existing id", [] { return std::vector<SessionsMutation>{{CreateSession{session("A")}}}; }, {}},
      {"reordered", [] { return std::vector<SessionsMutation>{{ReorderSessions{{"C", "A"}}}}; }, {}},
      {"selected", [] { return std::vector<SessionsMutation>{{SelectSession{"C"}}}; }, {}},
      {"two changes of one session in one batch", [&] {
         b.text += " again";
         return std::vector<SessionsMutation>{{RenameSession{"B", "Both", "2026-03-02T00:00:00Z"}}, {UpdateSession{b}}};
       }, {"B"}},
      {"failed batch", [] {
         return std::vector<SessionsMutation>{{RenameSession{"A", "Lost", "2026-03-03T00:00:00Z"}}, {DeleteSessions{{"L"}}}};
       }, {}, true},
      {"deleted", [] { return std::vector<SessionsMutation>{{DeleteSessions{{"A"}}}}; }, {}},
      {"nothing", [] { return std::vector<SessionsMutation>{}; }, {}},
  };
  // Each session's own text as of the last step: a session whose text differs now has changed.
  const auto texts_of = [](const SessionsState& state) {
    std::map<std::string, std::string> out;
    for (const auto& s : state.sessions) stored_session_write_buffer(s, out[s.id]);
    return out;
  };
  auto previous = texts_of(**seeded);
  for (const auto& step : steps) {
    const Texts before = kept();
    recorded_->transcript_refusal = step.fails ? std::optional<std::string>("busy") : std::nullopt;
    auto r = sessions_apply_mutations(*store_, "main", step.mutations(), std::nullopt);
    if (step.fails) {
      ASSERT_FALSE(r) << step.name;
      r = sessions_apply_mutations(*store_, "main", {}, std::nullopt);
    }
    ASSERT_TRUE(r) << step.name << ": " << r.error();
    const Texts after = kept();
    // Before the answer: the unchanged sessions keep their very texts, the changed ones have none.
    const auto now = texts_of(**r);
    for (const auto& id : step.changed) EXPECT_NE(now.at(id), previous[id]) << step.name << ": " << id << " unchanged";
    for (const auto& session : (*r)->sessions) {
      auto was = before.find(session.id);
      auto is = after.find(session.id);
      const bool changed = !previous.contains(session.id) || previous.at(session.id) != now.at(session.id);
      if (changed || was == before.end()) {
        EXPECT_EQ(is, after.end()) << step.name << ": " << session.id << " kept a stale text";
      } else {
        ASSERT_NE(is, after.end()) << step.name << ": " << session.id << " lost its text";
        EXPECT_EQ(is->second, was->second) << step.name << ": " << session.id << " was written again";
      }
    }
    for (const auto& [id, text] : after) {
      EXPECT_TRUE(std::any_of((*r)->sessions.begin(), (*r)->sessions.end(), [&](const auto& s) { return s.id == id; }))
          << step.name << ": the text of the removed " << id << " is kept";
    }
    expect_answer_is_fresh(*r, step.name);
    // The check above read the state anew, which keeps no texts: the next step starts from an answer.
    auto again = sessions_apply_mutations(*store_, "main", {}, std::nullopt);
    ASSERT_TRUE(again);
    (void)sessions_answer(*store_, **again);
    EXPECT_EQ(kept().size(), (*again)->sessions.size()) << step.name;
    previous = now;
    b = *std::find_if((*again)->sessions.begin(), (*again)->sessions.end(), [](const auto& s) { return s.id == "B"; });
  }
}

TEST_F(SessionsAnswerTest, AStateReplacedOnDiskOrNotTheStoredOneIsWrittenInFull) {
  auto first = sessions_apply_mutations(*store_, "main", {}, state_of({session("A", "2026-01-01T00:00:00Z", "old")}));
  ASSERT_TRUE(first);
  (void)sessions_answer(*store_, **first);
  ASSERT_EQ(kept().size(), 1u);
  // Another writer replaces the file: same id, other note.
  ASSERT_TRUE(sessions_storage_locked_update(*services().fs, sessions_path(),
                                             state_of({session("A", "2026-01-01T00:00:00Z", "new")})));
  EXPECT_TRUE(kept().empty());
  auto next = sessions_apply_mutations(*store_, "main", {}, std::nullopt);
  ASSERT_TRUE(next);
  const std::string answer = desktop::json_pieces_text(sessions_answer(*store_, **next));
  EXPECT_NE(answer.find("\"text\":\"new\""), std::string::npos) << answer;
  expect_answer_is_fresh(*next, "replaced on disk");

  // A state that is not the cache's own, with an active id that spells the sessions key and an id
  // repeated: written as a plain write does, and nothing of it is kept.
  auto other = state_of({session("X", "2026-01-01T00:00:00Z", "x"), session("X", "2026-01-01T00:00:00Z", "y")},
                        "\"sessions\":[]");
  std::string plain;
  sessions_state_write_buffer(other, plain);
  EXPECT_EQ(desktop::json_pieces_text(sessions_answer(*store_, other)), plain);
  EXPECT_FALSE(kept().contains("X"));
}

}  // namespace
}  // namespace tolvek::store::test
