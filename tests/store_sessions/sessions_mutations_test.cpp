// Batches of mutations and selections through the store, on a real directory: what each kind does,
// what is announced, what a failing batch leaves, and the selection's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/error_codes.hpp"
#include "base/fs_faulty.hpp"
#include "records/sessions_mutation.hpp"
#include "store/sessions/cleanup_queue.hpp"
#include "store/sessions/sessions_journal.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store/store_errors.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using namespace records;

class SessionsMutationsTest : public SessionsDirTest {
 protected:
  void SetUp() override {
    SessionsDirTest::SetUp();
    store_ = std::make_unique<SessionsStore>(services());
  }
  // Stores A, B, C (in that order) with B active.
  void seed(std::optional<std::string> active = "B") {
    auto state = state_of({session("A"), session("B"), session("C")}, std::move(active));
    auto r = apply_batch(*store_, "main", {}, state);
    ASSERT_TRUE(r) << r.error();
    recorded_->events.clear();
  }
  Result<SessionsState> apply(std::vector<SessionsMutation> m, std::string writer = "main") {
    return apply_batch(*store_, writer, std::move(m), std::nullopt);
  }
  SessionsState stored() {
    forget_sessions_cache();
    auto s = sessions_store_load_with_selection(services());
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : SessionsState{};
  }
  boost::json::value last_event(std::string_view name) {
    for (auto it = recorded_->events.rbegin(); it != recorded_->events.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    ADD_FAILURE() << "no " << name;
    return nullptr;
  }
  std::unique_ptr<SessionsStore> store_;
};

TEST_F(SessionsMutationsTest, NoFileNeedsAnInitialStateAndAnEmptyBatchStoresIt) {
  EXPECT_EQ(apply({}).error(), "Sessions storage is not initialized");
  records::SessionsState initial;
  initial.sessions = {session("old", "2026-01-01T00:00:00Z"), session("new", "2026-03-01T00:00:00Z")};
  auto r = apply_batch(*store_, "main", {}, initial);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"new", "old"}));  // normalised
  EXPECT_EQ(ids_of(stored()), ids_of(*r));
  EXPECT_EQ(last_event("sessions-mutated"), boost::json::array());
  // A stored state wins over a later initial state.
  r = apply_batch(*store_, "main", {}, state_of({session("other")}));
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"new", "old"}));
}

TEST_F(SessionsMutationsTest, CreatePutsANewSessionFirstStampedByTheWriter) {
  seed();
  auto fresh = session("N");
  fresh.capture_session_starts = {0, 0};
  auto r = apply({{CreateSession{fresh}}, {CreateSession{session("A")}}}, "aux");
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"N", "A", "B", "C"}));
  EXPECT_EQ(r->active_session_id, "N");
  const auto& n = r->sessions[0];
  EXPECT_EQ(n.revision, 1u);
  EXPECT_EQ(n.capture_session_revisions, std::vector<CaptureRevision>(2, {1, now_ms_, 1, now_ms_, "aux"}));
  auto event = last_event("sessions-mutated").as_array();
  ASSERT_EQ(event.size(), 2u);
  EXPECT_EQ(event[0].at("session").at("revision").to_number<std::uint64_t>(), 1u);
  EXPECT_FALSE(event[1].at("session").as_object().contains("revision"));  // the existing id: as received
  EXPECT_EQ(stored(), *r);
}

TEST_F(SessionsMutationsTest, UpdateMergesExistingSessionsAndNeverCreates) {
  seed();
  auto edited = session("B");
  edited.text = "new text";
  auto ghost = session("G");
  auto r = apply({{UpdateSession{edited}}, {UpdateSession{ghost}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessions[1].text, "new text");
  EXPECT_EQ(r->sessions[1].revision, 1u);
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"A", "B", "C"}));
  auto event = last_event("sessions-mutated").as_array();
  EXPECT_EQ(event[1].at("session").at("id").as_string(), "G");
  EXPECT_EQ(event[1].at("session").at("revision").to_number<std::uint64_t>(), 1u);
  // Create then update in one batch merges into the created session.
  auto c = session("X");
  auto u = session("X");
  u.title = "renamed by update";
  r = apply({{CreateSession{c}}, {UpdateSession{u}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sessions[0].title, "renamed by update");
  EXPECT_EQ(r->sessions[0].revision, 2u);
}

TEST_F(SessionsMutationsTest, ASessionAnUpdateLeftOutOfShapeIsNormalisedByTheNextBatch) {
  seed();
  auto edited = session("B", "");
  edited.text = "one\n\ntwo";
  edited.capture_session_starts = {0, 5};
  auto r = apply({{UpdateSession{edited}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_LT(r->sessions[1].capture_session_kinds.size(), 2u);  // stored as the update left it
  // Two batches that do not touch B: the first brings it into shape, the second keeps it so.
  for (const char* title : {"x", "y"}) {
    SCOPED_TRACE(title);
    r = apply({{RenameSession{"C", title, "2026-02-01T00:00:00Z"}}});
    ASSERT_TRUE(r) << r.error();
    const auto& b = r->sessions[1];
    EXPECT_EQ(b.capture_session_kinds, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(b.capture_session_durations_ms.size(), 2u);
    EXPECT_EQ(b.created_at, b.updated_at);
  }
  EXPECT_EQ(stored().sessions[1], r->sessions[1]);
}

TEST_F(SessionsMutationsTest, SelectRenameAndUnknownIdsAreEchoed) {
  seed();
  auto r = apply({{SelectSession{"C"}}, {SelectSession{"nope"}}, {RenameSession{"A", "T", "2027-01-01T00:00:00Z"}},
                  {RenameSession{"nope", "T", "x"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->active_session_id, "C");
  EXPECT_EQ(r->sessions[0].title, "T");
  EXPECT_EQ(r->sessions[0].revision, 1u);
  EXPECT_EQ(last_event("sessions-mutated").as_array().size(), 4u);
  EXPECT_EQ(stored().active_session_id, "C");
}

TEST_F(SessionsMutationsTest, IdsThatAreNeitherLocalIdsNorUuidsAreRefusedAndNothingIsStored) {
  seed();
  const auto before = stored();
  const std::string refused[] = {"", "../../x", "a/b", std::string("a\0b", 3), std::string(65, 'a'),
                                 std::string(10u << 20, 'a'), "note id", "sess\u00e9"};
  for (const auto& id : refused) {
    SCOPED_TRACE(id.substr(0, 40));
    EXPECT_EQ(apply({{CreateSession{session(id)}}}).error(), kInvalidSessionId);
    EXPECT_EQ(apply({{CreateSession{session("ok")}}, {UpdateSession{session(id)}}}).error(), kInvalidSessionId);
  }
  EXPECT_EQ(stored(), before);
  // Both forms the page makes are taken.
  const std::string accepted[] = {"session-2f1e0c3a-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "2f1e0c3a-5b6d-4e7f-8a9b-0c1d2e3f4a5b",
                                  "{2F1E0C3A-5B6D-4E7F-8A9B-0C1D2E3F4A5B}", std::string(64, 'z')};
  for (const auto& id : accepted) {
    auto r = apply({{CreateSession{session(id)}}});
    ASSERT_TRUE(r) << id << ": " << r.error();
    EXPECT_EQ(r->sessions[0].id, id);
  }
}

// Signed in as A, a batch may change A's sessions and those without an owner, never B's, nor name
// them or B's project; the refused batch changes nothing. Signed out, no owned session can be
// changed.
TEST_F(SessionsMutationsTest, AnotherAccountsSessionsAreRefusedAsAccountChanged) {
  const std::string a = "0b8e7f4c-1d2a-4c3b-9e8f-7a6b5c4d3e2f";
  const std::string b = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
  std::optional<std::string> signed_in = a;
  int asked = 0;
  auto services_with_account = services();
  services_with_account.signed_in_account = [&]() -> Result<std::optional<std::string>> {
    ++asked;
    return signed_in;
  };
  auto mine = session("mine");
  mine.owner_user_id = a;
  mine.context_id = "ctx-a";
  auto theirs = session("theirs");
  theirs.owner_user_id = b;
  theirs.context_id = "ctx-b";
  auto shared = session("shared");
  shared.context_id = "ctx-open";
  // Both accounts' sessions, stored without an account check (as an older version did).
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state_of({mine, theirs, shared})));
  store_ = std::make_unique<SessionsStore>(services_with_account);
  const auto before = stored();

  auto edited = session("theirs");
  edited.text = "overwritten";
  auto claimed = session("new");
  claimed.owner_user_id = b;
  auto in_their_project = session("new");
  in_their_project.owner_user_id = a;
  in_their_project.context_id = "ctx-b";
  auto moved = mine;
  moved.context_id = "ctx-b";
  const std::vector<SessionsMutation> refused[] = {
      {{UpdateSession{edited}}},
      {{RenameSession{"theirs", "renamed", "2027-01-01T00:00:00Z"}}},
      {{DeleteSessions{{"shared", "theirs"}}}},
      {{CreateSession{claimed}}},
      {{CreateSession{in_their_project}}},
      {{UpdateSession{moved}}},
      {{SelectSession{"theirs"}}},
      {{ReorderSessions{{"mine", "theirs"}}}},
  };
  for (const auto& batch : refused) {
    EXPECT_EQ(apply(batch).error(), base::kAccountChanged);
  }
  EXPECT_EQ(stored(), before);

  // The account's own sessions, in any UUID spelling, and unowned ones go through; a batch that
  // touches no owned session does not ask for the account.
  asked = 0;
  ASSERT_TRUE(apply({{RenameSession{"shared", "T", "2027-01-01T00:00:00Z"}}}));
  EXPECT_EQ(asked, 0);
  signed_in = "{0B8E7F4C-1D2A-4C3B-9E8F-7A6B5C4D3E2F}";
  auto r = apply({{RenameSession{"mine", "M", "2027-01-01T00:00:00Z"}}, {UpdateSession{session("shared")}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(asked, 1);
  auto renamed = std::find_if(r->sessions.begin(), r->sessions.end(), [](const auto& s) { return s.id == "mine"; });
  ASSERT_NE(renamed, r->sessions.end());
  EXPECT_EQ(renamed->title, "M");

  signed_in.reset();
  EXPECT_EQ(apply({{RenameSession{"mine", "X", "2027-01-01T00:00:00Z"}}}).error(), base::kAccountChanged);
}

// A project context is another account's when one of its sessions uses it; the answer follows the
// stored sessions as batches change them.
TEST_F(SessionsMutationsTest, AContextUsedByAnotherAccountsSessionIsRefused) {
  const std::string a = "0b8e7f4c-1d2a-4c3b-9e8f-7a6b5c4d3e2f";
  const std::string b = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
  std::string signed_in = a;
  auto with_account = services();
  with_account.signed_in_account = [&signed_in]() -> Result<std::optional<std::string>> { return signed_in; };
  auto theirs = session("theirs");
  theirs.owner_user_id = b;
  theirs.context_id = "ctx-b";
  auto mine = session("mine");
  mine.owner_user_id = a;
  mine.context_id = "ctx-a";
  auto open = session("open");
  open.context_id = "ctx-open";
  // Both accounts' sessions, stored without an account check (as an older version did).
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state_of({theirs, mine, open})));
  store_ = std::make_unique<SessionsStore>(with_account);
  EXPECT_EQ(check_context_owners(*store_, "ctx-b").error(), base::kAccountChanged);
  EXPECT_TRUE(check_context_owners(*store_, "ctx-a"));
  EXPECT_TRUE(check_context_owners(*store_, "ctx-open"));
  EXPECT_TRUE(check_context_owners(*store_, "unused"));
  // Every stored session's context is in use, with or without an owner, whoever is signed in.
  for (const char* used : {"ctx-b", "ctx-a", "ctx-open"}) EXPECT_EQ(context_in_use(*store_, used), true) << used;
  EXPECT_EQ(context_in_use(*store_, "unused"), false);
  // Once one of B's sessions uses the open context, it is B's too.
  auto moved = session("also-theirs");
  moved.owner_user_id = b;
  moved.context_id = "ctx-open";
  store_ = std::make_unique<SessionsStore>(with_account);
  EXPECT_TRUE(check_context_owners(*store_, "ctx-open"));
  auto other = services();
  SessionsStore b_store(other);  // B's own page created it (no account check here)
  ASSERT_TRUE(apply_batch(b_store, "main", {{CreateSession{moved}}}, std::nullopt));
  ASSERT_TRUE(apply({{RenameSession{"open", "T", "2027-01-01T00:00:00Z"}}}));
  EXPECT_EQ(check_context_owners(*store_, "ctx-open").error(), base::kAccountChanged);
  // Once no stored session names it, a context is no longer in use.
  ASSERT_TRUE(apply({{DeleteSessions{{"mine"}}}}));
  EXPECT_EQ(context_in_use(*store_, "ctx-a"), false);
  EXPECT_EQ(context_in_use(*store_, "ctx-open"), true);
  // An update that moves a session to another context, or gives it an owner, is followed as well.
  auto current = [&](std::string_view id) {
    auto state = load_sessions_state_locked(*services().fs, sessions_path());  // the cache stays
    EXPECT_TRUE(state && *state);
    for (const auto& s : (*state)->sessions) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no session " << id;
    return records::StoredSession{};
  };
  auto update = current("open");
  update.context_id = "ctx-new";
  ASSERT_TRUE(apply({{UpdateSession{update}}}));
  EXPECT_EQ(context_in_use(*store_, "ctx-new"), true);
  EXPECT_TRUE(check_context_owners(*store_, "ctx-new"));
  EXPECT_EQ(context_in_use(*store_, "ctx-open"), true);  // B's session still names it
  update = current("open");
  update.owner_user_id = a;
  ASSERT_TRUE(apply({{UpdateSession{update}}}));
  signed_in = b;
  EXPECT_EQ(check_context_owners(*store_, "ctx-new").error(), base::kAccountChanged);
  signed_in = a;
  update = current("open");
  update.context_id = "ctx-last";
  ASSERT_TRUE(apply_batch(b_store, "main", {{UpdateSession{update}}}, std::nullopt));
  ASSERT_TRUE(apply({}));
  EXPECT_EQ(context_in_use(*store_, "ctx-new"), false);
  signed_in = b;
  EXPECT_EQ(check_context_owners(*store_, "ctx-last").error(), base::kAccountChanged);
}

TEST_F(SessionsMutationsTest, ReorderRearrangesTheListedSessionsAmongTheirSlots) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> result;
  };
  const std::vector<Case> cases = {
      {"subset", {"C", "A"}, {"C", "B", "A"}},
      {"everything", {"B", "C", "A"}, {"B", "C", "A"}},
      {"repeated id", {"C", "C", "A"}, {"A", "B", "C"}},
      {"empty", {}, {"A", "B", "C"}},
      // An id this state does not hold (another account's session on the same page) is left out.
      {"unknown id left out", {"C", "ghost", "A"}, {"C", "B", "A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    forget_sessions_cache();
    seed();
    auto r = apply({{ReorderSessions{c.ids}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(ids_of(*r), c.result);
    EXPECT_EQ(ids_of(stored()), c.result);
  }
}

TEST_F(SessionsMutationsTest, DeleteQueuesTheSessionsAndMovesTheActiveOne) {
  struct Case {
    std::optional<std::string> active;
    std::vector<std::string> deleted;
    std::optional<std::string> next_active;
  };
  const std::vector<Case> cases = {
      {"B", {"B"}, "C"}, {"C", {"C"}, "B"}, {"C", {"A", "C"}, "B"}, {"B", {"A", "B", "C"}, std::nullopt},
      {"A", {"C"}, "A"}, {"B", {"ghost"}, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.deleted));
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    forget_sessions_cache();
    seed(c.active);
    recorded_->prune_refusal = "ACTION_STORAGE_UNAVAILABLE";  // keeps owned entries queued: none here
    recorded_->transcript_refusal = "Transcript storage is busy; try deleting again";
    auto r = apply({{DeleteSessions{c.deleted}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->active_session_id, c.next_active);
    EXPECT_EQ(stored().active_session_id, c.next_active);
    // A deletion rewrites sessions.json in full.
    EXPECT_EQ(read_plain(journal_path()), "");
    // Sessions without Listen captures or owners complete their cleanup at once.
    EXPECT_FALSE(stdfs::exists(dir_ / "sessions-cleanup.json"));
    recorded_->prune_refusal.reset();
    recorded_->transcript_refusal.reset();
  }
}

records::StoredSession owned_listen_session(std::string id) {
  auto s = session(std::move(id));
  s.capture_session_starts = {0};
  s.capture_session_kinds = {"listen"};
  s.capture_session_durations_ms = {std::uint64_t{4000}};
  s.capture_session_timestamps = {"2026-02-01T10:00:00Z"};
  s.owner_user_id = "0F9E4B1C-8F5A-4B7E-9C3D-2A1B0C9D8E7F";
  s.cloud_action_ids = {"not-a-uuid", "5b2f8c1e-3d4a-4e6b-8f9c-0a1b2c3d4e5f"};
  return s;
}

TEST_F(SessionsMutationsTest, RefusedTranscriptCheckFailsTheWholeBatch) {
  auto state = state_of({owned_listen_session("L"), session("B")}, "L");
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state));
  recorded_->events.clear();
  recorded_->transcript_refusal = "Listen is busy; try deleting again";
  auto r = apply({{RenameSession{"B", "changed", "x"}}, {DeleteSessions{{"L"}}}});
  EXPECT_EQ(r.error(), "Listen is busy; try deleting again");
  EXPECT_TRUE(recorded_->events.empty());
  EXPECT_EQ(stored(), state);
  ASSERT_FALSE(recorded_->transcripts.empty());
  const auto& check = recorded_->transcripts.back();
  EXPECT_FALSE(check.remove);
  EXPECT_EQ(check.owner, "0f9e4b1c-8f5a-4b7e-9c3d-2a1b0c9d8e7f");
  ASSERT_EQ(check.refs.size(), 1u);
  EXPECT_EQ(check.refs[0].duration_ms, 4000u);
  // An owner id that is not a UUID never reaches the transcript store as a folder name.
  recorded_->transcripts.clear();
  auto odd = owned_listen_session("odd");
  odd.owner_user_id = "../../elsewhere";
  ASSERT_TRUE(apply({{CreateSession{odd}}}));
  recorded_->transcript_refusal.reset();
  ASSERT_TRUE(apply({{DeleteSessions{{"odd"}}}}));
  ASSERT_FALSE(recorded_->transcripts.empty());
  for (const auto& call : recorded_->transcripts) EXPECT_EQ(call.owner, std::nullopt);
}

TEST_F(SessionsMutationsTest, EachSaveAppendsTheRecordBetweenTheStatesBeforeAndAfter) {
  // The record a batch appends is the one made from the whole states on disk before and after,
  // byte for byte, also when the batch finds the changed sessions by position and writes an "order"
  // kept from an earlier save. The steps run in sequence, so a kept order that outlived a change of
  // the order would show in a later step.
  auto note = session("N", "2026-01-01T00:00:00Z", "first answer\n\n");
  note.capture_session_starts = {0};
  note.capture_session_timestamps = {"2026-01-01T00:00:00Z"};
  auto first = state_of({session("A"), note, session("C"), session("D")}, "A");
  first.sessions[2].title = "Caf\u00e9 \"quoted\" \\ tab\t";
  ASSERT_TRUE(apply_batch(*store_, "main", {}, first));
  auto disk_state = [&] {
    auto replay = replay_sessions_journal(parse_plain(read_plain(sessions_path())), read_plain(journal_path()));
    EXPECT_TRUE(replay) << (replay ? "" : replay.error());
    return replay ? replay->state : boost::json::value();
  };
  // The stored state as the cache holds it: forgetting the cache would make every batch read anew.
  auto current = [&] {
    auto s = load_sessions_state_locked(*services().fs, sessions_path());
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : SessionsState{};
  };
  auto answered = [&](int n) {
    auto s = current();
    auto it = std::find_if(s.sessions.begin(), s.sessions.end(), [](const auto& x) { return x.id == "N"; });
    it->capture_session_starts.push_back(it->text.size());
    it->text += "answer " + std::to_string(n) + "\n\n";
    it->capture_session_timestamps.push_back("2026-02-01T00:00:0" + std::to_string(n) + "Z");
    return *it;
  };
  auto without_c = [&] {
    auto s = current();
    std::erase_if(s.sessions, [](const auto& x) { return x.id == "C"; });
    return s;
  };
  struct Step {
    std::string name;
    std::function<Status()> run;
  };
  // The state each step means to store, which the files must then hold.
  SessionsState meant;
  auto batch = [&](std::vector<SessionsMutation> m) -> Status {
    auto r = apply(std::move(m));
    if (!r) return fail(r.error());
    meant = *r;
    return {};
  };
  const std::vector<Step> steps = {
      {"rename", [&] { return batch({{RenameSession{"C", "Renamed \u00e9", "2026-02-01T00:00:00Z"}}}); }},
      {"rename again", [&] { return batch({{RenameSession{"C", "Renamed twice", "2026-02-02T00:00:00Z"}}}); }},
      {"answer appended", [&] { return batch({{UpdateSession{answered(1)}}}); }},
      {"select", [&] { return batch({{SelectSession{"D"}}}); }},
      {"reorder", [&] { return batch({{ReorderSessions{{"D", "A"}}}}); }},
      {"rename after the reorder", [&] { return batch({{RenameSession{"A", "After", "2026-02-03T00:00:00Z"}}}); }},
      {"create", [&] { return batch({{CreateSession{session("E")}}}); }},
      {"answer after the creation", [&] { return batch({{UpdateSession{answered(2)}}}); }},
      {"delete (saved without a batch)",
       [&] {
         meant = without_c();
         return write_sessions_state(*services().fs, sessions_path(), meant, false);
       }},
      {"rename after the deletion", [&] { return batch({{RenameSession{"D", "Last", "2026-02-04T00:00:00Z"}}}); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto before = disk_state();
    const auto journal_before = read_plain(journal_path());
    auto done = step.run();
    ASSERT_TRUE(done) << done.error();
    const auto journal_after = read_plain(journal_path());
    ASSERT_GT(journal_after.size(), journal_before.size());
    ASSERT_EQ(journal_after.compare(0, journal_before.size(), journal_before), 0);
    auto after = disk_state();
    auto expected = build_journal_record(before, after);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(journal_after.substr(journal_before.size()), *expected);
    after.as_object().erase("journalGeneration");
    EXPECT_TRUE(json_equal(after, records::sessions_state_to_json(meant))) << boost::json::serialize(after);
  }
  EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{"E", "D", "N", "A"}));
}

TEST_F(SessionsMutationsTest, ADeletionTakesTheNotesOffTheDiskAtOnceWhateverTheStateSize) {
  // Past the journal's bound too: a deleted session's note must not stay in sessions.json until a
  // later rewrite.
  std::vector<records::StoredSession> sessions;
  for (const char* id : {"A", "B", "C", "D", "E"}) {
    sessions.push_back(session(id));
    sessions.back().text = std::string(kSessionsJournalBound / 3, id[0] == 'B' ? 'b' : 'x');
  }
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state_of(std::move(sessions), "B")));
  ASSERT_NE(read_plain(sessions_path()).find(std::string(1000, 'b')), std::string::npos);
  auto r = apply({{DeleteSessions{{"B"}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_plain(sessions_path()).find(std::string(1000, 'b')), std::string::npos);
  EXPECT_EQ(read_plain(journal_path()), "");
  EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{"A", "C", "D", "E"}));
  EXPECT_EQ(stored().active_session_id, "C");
}

TEST_F(SessionsMutationsTest, BatchesShareNoStateTheyMayChange) {
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state_of({owned_listen_session("L"), session("A")})));
  // An answer still held is not the state the next batch changes.
  auto first = sessions_apply_mutations(*store_, "main", {{RenameSession{"A", "one", "t1"}}}, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  auto second = sessions_apply_mutations(*store_, "main", {{RenameSession{"A", "two", "t2"}}}, std::nullopt);
  ASSERT_TRUE(second) << second.error();
  auto title_of = [](const SessionsState& state, std::string_view id) {
    for (const auto& s : state.sessions) {
      if (s.id == id) return s.title;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(title_of(**first, "A"), "one");
  EXPECT_EQ(title_of(**second, "A"), "two");
  first->reset();
  second->reset();
  // A batch that fails after changing the state in memory leaves nothing of it behind: neither in
  // the file nor in what the next batch starts from.
  recorded_->transcript_refusal = "Listen is busy; try deleting again";
  auto refused = apply({{RenameSession{"A", "three", "t3"}}, {DeleteSessions{{"L"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Listen is busy; try deleting again");
  recorded_->transcript_refusal.reset();
  auto next = apply({{SelectSession{"A"}}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(title_of(*next, "A"), "two");
  EXPECT_EQ(ids_of(*next), (std::vector<std::string>{"L", "A"}));
  EXPECT_EQ(title_of(stored(), "A"), "two");
}

TEST_F(SessionsMutationsTest, QueuedSessionStaysUntilItsDataIsGone) {
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state_of({owned_listen_session("L"), session("B")})));
  recorded_->prune_refusal = "ACTION_STORAGE_UNAVAILABLE";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(apply({{DeleteSessions{{"L"}}}}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Session cleanup deferred: ACTION_STORAGE_UNAVAILABLE"),
            std::string::npos);
  auto queue = read_cleanup_queue(services(), dir_ / "sessions-cleanup.json");
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_EQ((*queue)[0].id, "L");
  recorded_->prune_refusal.reset();
  recorded_->prunes.clear();
  ASSERT_TRUE(apply({}));
  EXPECT_FALSE(stdfs::exists(dir_ / "sessions-cleanup.json"));
  ASSERT_EQ(recorded_->prunes.size(), 1u);
  EXPECT_EQ(base::to_string(recorded_->prunes[0].owner), "0f9e4b1c-8f5a-4b7e-9c3d-2a1b0c9d8e7f");
  ASSERT_EQ(recorded_->prunes[0].actions.size(), 1u);
  EXPECT_EQ(base::to_string(recorded_->prunes[0].actions[0]), "5b2f8c1e-3d4a-4e6b-8f9c-0a1b2c3d4e5f");
  EXPECT_TRUE(recorded_->transcripts.back().remove);
}

TEST_F(SessionsMutationsTest, DeletedAccountMarkerRefusesItsSessions) {
  auto owned = session("O");
  owned.owner_user_id = "{0F9E4B1C-8F5A-4B7E-9C3D-2A1B0C9D8E7F}";
  auto stranger = session("S");
  stranger.owner_user_id = "not a uuid";
  ASSERT_TRUE(apply_batch(*store_, "main", {}, state_of({owned, stranger})));
  write_plain(dir_ / "deleted-account-0f9e4b1c-8f5a-4b7e-9c3d-2a1b0c9d8e7f", "");
  EXPECT_EQ(apply({{RenameSession{"S", "t", "u"}}}).error(), "ACCOUNT_DELETED");
  EXPECT_EQ(stored().sessions[1].title, "Title S");
  ASSERT_TRUE(apply({{DeleteSessions{{"O"}}}}));
  EXPECT_TRUE(apply({{RenameSession{"S", "t", "u"}}}));
}

TEST_F(SessionsMutationsTest, SelectionNeedsAKnownSessionAndSurvivesARestart) {
  EXPECT_EQ(sessions_select_active(*store_, "A").error(), "Unknown session");
  seed("A");
  EXPECT_EQ(sessions_select_active(*store_, "ghost").error(), "Unknown session");
  ASSERT_TRUE(sessions_select_active(*store_, "C"));
  EXPECT_EQ(last_event("sessions-selected"), boost::json::value("C"));
  EXPECT_EQ(read_plain(dir_ / "sessions-selection.json"), "\"C\"");
  // The stored state still names A; the saved selection wins on reading.
  EXPECT_EQ(stored().active_session_id, "C");
  // The known sessions follow the batches, those that keep the sessions as they are included.
  ASSERT_TRUE(apply({{RenameSession{"B", "t", "u"}}}));
  ASSERT_TRUE(apply({{CreateSession{session("N")}}}));
  EXPECT_TRUE(sessions_select_active(*store_, "N"));
  ASSERT_TRUE(apply({{RenameSession{"N", "t", "u"}}}));
  ASSERT_TRUE(apply({{DeleteSessions{{"C"}}}}));
  EXPECT_EQ(sessions_select_active(*store_, "C").error(), "Unknown session");
  ASSERT_TRUE(apply({{RenameSession{"B", "v", "w"}}}));
  EXPECT_TRUE(sessions_select_active(*store_, "N"));
  EXPECT_EQ(sessions_select_active(*store_, "C").error(), "Unknown session");
}

TEST_F(SessionsMutationsTest, SavedSelectionRules) {
  seed("A");
  EXPECT_EQ(read_plain(dir_ / "sessions-selection.json"), "\"A\"");
  auto stamp = stdfs::last_write_time(dir_ / "sessions-selection.json");
  ASSERT_TRUE(apply({{RenameSession{"A", "t", "u"}}}));
  EXPECT_EQ(stdfs::last_write_time(dir_ / "sessions-selection.json"), stamp);  // unchanged: not written
  write_plain(dir_ / "sessions-selection.json", "\"B\" trailing");
  testing::internal::CaptureStderr();
  auto s = stored();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Ignoring the unreadable session selection: "),
            std::string::npos);
  EXPECT_EQ(s.active_session_id, "A");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(apply({{DeleteSessions{{"A", "B", "C"}}}}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_plain(dir_ / "sessions-selection.json"), "null");
  write_plain(dir_ / "sessions-selection.json", "\"ghost\"");
  EXPECT_EQ(stored().active_session_id, std::nullopt);
}

TEST_F(SessionsMutationsTest, MetadataErrorIsNotMistakenForAMissingFile) {
  seed();
  base::FaultyFileSystem faulty;
  faulty.fail_nth(base::FsOp::stat, 1, EIO);  // the look at sessions.json
  SessionsStore other(services(&faulty));
  auto r = apply_batch(other, "main", {}, state_of({session("fresh")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::os_error_text(EIO));
  EXPECT_EQ(ids_of(stored()), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace tolvek::store::test
