// The store's load with the front end's state: which state wins, seeding, the projects migration,
// the repairs of a loaded state and the analysis-source backfill.
#include <gtest/gtest.h>

#include "store/sessions/analysis_source_backfill.hpp"
#include "store/sessions/projects_migration.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using namespace records;

class SessionsLoadTest : public SessionsDirTest {
 protected:
  void SetUp() override {
    SessionsDirTest::SetUp();
    // Runs after the base SetUp, since the store is built from the fixture's services.
    store_ = std::make_unique<SessionsStore>(services());
  }
  // Runs one load. A test that calls it twice loads again with the same store object over the same
  // directory, so the second call meets the files the first one wrote.
  Result<SessionsState> init(SessionsState frontend) { return initialize_sessions_store(*store_, std::move(frontend)); }
  std::unique_ptr<SessionsStore> store_;
};

// With nothing on disk the front end's state is the source, and the repairs can be seen in what
// the load returns: missing times filled in, lists per capture lengthened, sessions sorted.
TEST_F(SessionsLoadTest, WithoutFilesTheFrontEndStateIsRepairedAndStored) {
  SessionsState frontend;
  auto s = session("a");
  s.created_at.clear();
  // Three captures but only one duration. The lists that run parallel to the starts must be
  // brought to the same length, with empty entries at the end: 5, none, none for the durations and
  // three empty strings for the kinds.
  s.capture_session_starts = {0, 0, 0};
  s.capture_session_durations_ms = {std::uint64_t{5}};
  frontend.sessions = {s, session("b", "2027-01-01T00:00:00Z")};
  frontend.active_session_id = "a";
  auto r = init(frontend);
  ASSERT_TRUE(r) << r.error();
  // b was sent second but carries the 2027 time, so it moves to the front.
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"b", "a"}));
  const auto& a = r->sessions[1];
  // An empty creation time is filled from the time of the last update.
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_EQ(a.capture_session_durations_ms, (std::vector<std::optional<std::uint64_t>>{5, std::nullopt, std::nullopt}));
  EXPECT_EQ(a.capture_session_kinds, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(r->analysis_backfill_version, 1u);
  EXPECT_TRUE(r->order_initialized);
  // The selection is stored as a JSON string, hence the quotes inside the file.
  EXPECT_EQ(read_plain(dir_ / "sessions-selection.json"), "\"a\"");
  ASSERT_EQ(recorded_->events.size(), 1u);
  EXPECT_EQ(recorded_->events[0].first, "sessions-changed");
  EXPECT_EQ(store_->known_session_ids_snapshot(), (std::unordered_set<std::string>{"a", "b"}));
}

TEST_F(SessionsLoadTest, StoredStateWinsAndWritesNothingWhenNothingNeedsRepair) {
  ASSERT_TRUE(init(state_of({session("a")})));
  // This file would fail a load that had to migrate projects. The load below still succeeds, which
  // shows that projects.json is not consulted once sessions are stored.
  write_plain(dir_ / "projects.json", "not even json");
  // Both files are read after the first load, so any write by the second load would show as a
  // difference.
  auto before = read_plain(sessions_path());
  auto journal_before = read_plain(journal_path());
  auto r = init(state_of({session("frontend")}));
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), std::vector<std::string>{"a"});
  EXPECT_EQ(read_plain(sessions_path()), before);
  EXPECT_EQ(read_plain(journal_path()), journal_before);
  // One event for each of the two loads: the front end is told even when nothing was written.
  EXPECT_EQ(recorded_->events.size(), 2u);
}

TEST_F(SessionsLoadTest, SeededSessionsAreTakenOverOnce) {
  auto stored = state_of({session("A")});
  // A already counts as seeded, so the later seed must not add it a second time.
  stored.seeded_session_ids = {"A"};
  ASSERT_TRUE(init(stored));
  auto frontend = state_of({session("A"), session("B")});
  // C is listed as seeded but has no session. Its id is recorded all the same, so the list grows
  // to A, B, C while only B is added as a session.
  frontend.seeded_session_ids = {"A", "B", "C"};
  auto r = init(frontend);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(r->seeded_session_ids, (std::vector<std::string>{"A", "B", "C"}));
  // The user deletes B; sending the seed again does not bring it back.
  ASSERT_TRUE(apply_batch(*store_, "main", {{DeleteSessions{{"B"}}}}, std::nullopt));
  // B is missing from the sessions but still in the recorded seed ids, and those ids decide
  // whether a seed is taken over.
  r = init(frontend);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(*r), std::vector<std::string>{"A"});
}

TEST_F(SessionsLoadTest, ListenRunsOfOldSessionsKeepTheirFirstCapture) {
  // Captures 0 and 1 form one listen run, 3 and 4 another, with an ordinary capture between them.
  // Each run shrinks to its first entry, which leaves t0, t2 and t3.
  auto old = session("old");
  old.capture_session_starts = {0, 0, 0, 0, 0};
  old.capture_session_kinds = {"listen", "listen", "capture", "listen", "listen"};
  old.capture_session_timestamps = {"t0", "t1", "t2", "t3", "t4"};
  auto complete = old;
  complete.id = "complete";
  // Five entries without a value. The length alone marks the session as complete, so its listen
  // runs stay as they are.
  complete.capture_session_durations_ms.resize(5);
  std::unordered_set<std::string> short_ids = {"old"};
  std::vector<StoredSession> sessions = {old, complete};
  EXPECT_TRUE(merge_listen_capture_runs(sessions, short_ids));
  EXPECT_EQ(sessions[0].capture_session_timestamps, (std::vector<std::string>{"t0", "t2", "t3"}));
  // The session had fewer durations than captures; after the merge its list matches the three
  // captures that remain.
  EXPECT_EQ(sessions[0].capture_session_durations_ms.size(), 3u);
  EXPECT_EQ(sessions[1].capture_session_timestamps.size(), 5u);
  SessionsState state = state_of({old, complete});
  // The ids are found by comparing list lengths, so they must be collected before a load's repair
  // pads the lists; afterwards no session would look short.
  EXPECT_EQ(short_capture_session_ids(state), short_ids);
}

TEST_F(SessionsLoadTest, NotesOfProjectsBecomeSessions) {
  // The notes sort by updatedAt across both projects: n2 from March, n3 from February, n1 from
  // January. The active session comes from the active project p2 and its entry n3.
  write_plain(dir_ / "projects.json", R"({
    "activeCardByProject": {"p2": "n3"},
    "activeProjectId": "p2",
    "projects": [
      {"id": "p1", "name": "One", "updatedAt": "x", "cards": [
        {"id": "n1", "title": "Plan", "text": "## Plan\n\nBody", "updatedAt": "2026-01-01T00:00:00Z"},
        {"id": "n2", "title": "Other", "text": "####### Other\nkept", "updatedAt": "2026-03-01T00:00:00Z",
         "captureSessionStarts": [0, 1, 2], "captureSessionTimestamps": ["ts"]}]},
      {"id": "p2", "name": "Two", "updatedAt": "x", "cards": [
        {"id": "n3", "title": "Plan", "text": "# Not the title\nkept", "updatedAt": "2026-02-01T00:00:00Z"}]}
    ]})");
  // The front end's session must not appear in the result, because the projects file takes
  // precedence when no sessions are stored.
  auto r = init(state_of({session("ignored")}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ids_of(*r), (std::vector<std::string>{"n2", "n3", "n1"}));
  EXPECT_EQ(r->active_session_id, "n3");
  // The heading equals the note's title, so it is removed together with the blank line after it.
  EXPECT_EQ(r->sessions[2].text, "Body");
  EXPECT_EQ(r->sessions[2].context_id, "p1");
  // The note has no creation time, so its update time is used.
  EXPECT_EQ(r->sessions[2].created_at, "2026-01-01T00:00:00Z");
  // Seven number signs are more than a Markdown heading may have, so the line stays although its
  // words equal the title.
  EXPECT_EQ(r->sessions[0].text, "####### Other\nkept");
  // Three captures but one timestamp: the first keeps ts, the middle one stays empty, and the last
  // takes the note's update time.
  EXPECT_EQ(r->sessions[0].capture_session_timestamps,
            (std::vector<std::string>{"ts", "", "2026-03-01T00:00:00Z"}));
  // A true heading, but its words differ from the title Plan, so it belongs to the text and stays.
  EXPECT_EQ(r->sessions[1].text, "# Not the title\nkept");
  // The migration also rewrites the projects file: the key for the active note is renamed and the
  // cards are gone, as the notes now live in the sessions.
  auto rewritten = read_plain(dir_ / "projects.json");
  EXPECT_NE(rewritten.find("\"activeNoteByProject\""), std::string::npos);
  EXPECT_EQ(rewritten.find("activeCardByProject"), std::string::npos);
  EXPECT_EQ(rewritten.find("\"cards\""), std::string::npos);
  EXPECT_TRUE(stdfs::exists(sessions_path()));
}

TEST_F(SessionsLoadTest, UnreadableProjectsFileFailsEveryLoadAndWritesNothing) {
  write_plain(dir_ / "projects.json", "{\"projects\": [");
  // Loaded twice, so that a first failure cannot leave something behind that lets the second load
  // pass with the front end's state.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(init(state_of({session("a")})));
  EXPECT_FALSE(stdfs::exists(sessions_path()));
  // No value at all, which differs from an empty set: no load has succeeded, so the ids are
  // unknown.
  EXPECT_EQ(store_->known_session_ids_snapshot(), std::nullopt);
}

TEST_F(SessionsLoadTest, BackfillRunsOnceFromThePerformanceLog) {
  // The model and provider stand in the ai_request line and the time in the capture_analysis line;
  // operationId joins them. The last line is cut off and must be skipped without failing the load.
  write_plain(dir_ / "ai-performance.jsonl",
              R"({"eventType":"ai_request","outcome":"success","operationId":"op1","requestedModel":"m1","provider":"p"})" "\n"
              R"({"eventType":"capture_analysis","status":"ok","operationId":"op1","timestampUnixMs":1767225600000,"captureMode":"selection"})" "\n"
              "{cut off\n");
  auto s = session("a");
  s.capture_session_starts = {0};
  s.capture_session_timestamps = {"2026-01-01T00:00:05Z"};  // 5000 ms after the analysis
  SessionsState frontend;
  frontend.sessions = {s};
  auto r = init(frontend);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->sessions[0].capture_session_sources.size(), 1u);
  EXPECT_EQ(r->sessions[0].capture_session_sources[0], (StoredAnalysisSource{"m1", "p"}));
  // The kind comes from the log too: capture mode selection is stored as select.
  EXPECT_EQ(r->sessions[0].capture_session_kinds[0], "select");
}

TEST(AnalysisBackfill, RecordsFromTheLog) {
  // Operation a has two successful requests and the later model wins, even with a carriage return
  // at the end of its line. Operation b has no successful request, and one analysis of c has
  // status error, so both are dropped. The times 1e1 and 20.0 are whole numbers in value but not
  // written as integers, so those lines are dropped as well. The last line counts although no line
  // feed follows it.
  auto records = analysis_backfill_records_from_text(
      R"({"eventType":"ai_request","outcome":"success","operationId":"a","requestedModel":"old","provider":"p"})" "\n"
      R"({"eventType":"ai_request","outcome":"success","operationId":"a","requestedModel":"new","provider":"p"})" "\r\n"
      R"({"eventType":"ai_request","outcome":"error","operationId":"b","requestedModel":"m","provider":"p"})" "\n"
      R"({"eventType":"ai_request","outcome":"success","operationId":"c","requestedModel":"m","provider":"p"})" "\n"
      R"({"eventType":"capture_analysis","status":"ok","operationId":"a","timestampUnixMs":30,"captureMode":"screenInstant"})" "\n"
      R"({"eventType":"capture_analysis","status":"ok","operationId":"b","timestampUnixMs":10})" "\n"
      R"({"eventType":"capture_analysis","status":"error","operationId":"c","timestampUnixMs":10})" "\n"
      R"({"eventType":"capture_analysis","status":"ok","operationId":"c","timestampUnixMs":1e1})" "\n"
      R"({"eventType":"capture_analysis","status":"ok","operationId":"c","timestampUnixMs":20.0})" "\n"
      R"({"eventType":"voice_analysis","status":"ok","operationId":"c","timestampUnixMs":-5})" "\n"
      R"({"eventType":"capture_analysis","status":"ok","operationId":"c","timestampUnixMs":40,"captureMode":"region"})");
  // The remaining times 30, -5 and 40 come out sorted as -5, 30, 40; a negative time is kept.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, "listen");
  EXPECT_EQ(records[0].timestamp_unix_ms, -5);
  EXPECT_EQ(records[1].kind, "screen");
  EXPECT_EQ(records[1].source.model, "new");
  EXPECT_EQ(records[2].kind, "capture");
}

TEST(AnalysisBackfill, NearestWithinTheWindowEachUsedOnce) {
  auto rec = [](std::string op, std::int64_t t, std::string kind = "screen", std::string model = "m") {
    return AnalysisBackfillRecord{std::move(kind), std::move(op), {std::move(model), "p"}, t};
  };
  std::unordered_set<std::string> used;
  // Both records lie 2000 ms from 10000, so the distance alone cannot decide.
  std::vector<AnalysisBackfillRecord> records = {rec("x", 8000), rec("y", 12000)};
  EXPECT_EQ(nearest_analysis_record(10000, records, used, std::nullopt)->operation_id, "x");  // tie: earlier
  // The window includes its edge: 13000 - 8000 is exactly 5000 ms and matches, one millisecond
  // more finds nothing.
  EXPECT_EQ(nearest_analysis_record(13000, {rec("z", 8000)}, used, std::nullopt)->operation_id, "z");
  EXPECT_EQ(nearest_analysis_record(13001, {rec("z", 8000)}, used, std::nullopt), nullptr);

  auto capture = [](std::vector<std::string> stamps, std::vector<std::string> kinds) {
    StoredSession s = session("s");
    // The offsets are all 0 because the backfill matches by time; only the number of captures
    // matters.
    s.capture_session_starts.assign(stamps.size(), 0);
    s.capture_session_timestamps = std::move(stamps);
    s.capture_session_kinds = std::move(kinds);
    return s;
  };
  // A known source reserves its record; the neighbour without a source does not get it.
  std::vector<StoredSession> sessions = {
      capture({"1970-01-01T00:00:11Z", "1970-01-01T00:00:10.500Z"}, {"listen", ""})};
  // One source for two captures. The record at 10000 ms lies 500 ms from the second capture but
  // 1000 ms from the first, whose source has the same model and provider, and so it stays with the
  // first.
  sessions[0].capture_session_sources = {StoredAnalysisSource{"m", "p"}};
  backfill_analysis_sources(sessions, {rec("only", 10000)});
  EXPECT_EQ(sessions[0].capture_session_sources.size(), 1u);
  EXPECT_EQ(sessions[0].capture_session_kinds, (std::vector<std::string>{"listen", ""}));
  // The first capture in order takes a record, even when a later one lies nearer.
  sessions = {capture({"1970-01-01T00:00:06Z", "not a time", "1970-01-01T00:00:10Z"}, {"capture", "", ""})};
  // The first capture, at 6000 ms, takes r1 from 4000 ms away. The third lies exactly on r1 but
  // finds it used, and r2 is 10000 ms off, outside the window. The unreadable time in the middle
  // matches nothing.
  backfill_analysis_sources(sessions, {rec("r1", 10000, "select"), rec("r2", 20000, "listen")});
  ASSERT_EQ(sessions[0].capture_session_sources.size(), 1u);
  EXPECT_EQ(sessions[0].capture_session_kinds, (std::vector<std::string>{"select", "", ""}));
  // The third capture alone matched: the list is lengthened with empty entries.
  sessions = {capture({"bad", "bad", "1970-01-01T00:00:10Z"}, {"", "", "capture"})};
  backfill_analysis_sources(sessions, {rec("r", 10000, "listen")});
  ASSERT_EQ(sessions[0].capture_session_sources.size(), 3u);
  EXPECT_FALSE(sessions[0].capture_session_sources[0]);
  EXPECT_TRUE(sessions[0].capture_session_sources[2]);
  // A listen record does not change the kind of a capture, whereas select replaced it above.
  EXPECT_EQ(sessions[0].capture_session_kinds[2], "capture");
}

}  // namespace
}  // namespace tolvek::store::test
