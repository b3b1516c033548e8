// The journal on its own: records built from two states, replayed onto sessions.json, damaged and cut
// journals, and the append that cuts a damaged tail.
#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "store/sessions/sessions_journal.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

namespace bj = boost::json;

bj::value v(std::string_view text) { return parse_plain(std::string(text)); }

// The stored state most tests here replay onto: generation g1, sessions a then b. An expected id
// list of a, b in the cases below therefore means that no record changed the session list.
const char* kFile = R"({"activeSessionId":"a","orderInitialized":true,"sessions":[{"id":"a","n":1},{"id":"b","n":2}],"journalGeneration":"g1"})";

// Builds one journal line. The arguments are pasted in as raw JSON, so a string generation has to
// bring its own quotes ("g1" inside the raw literal) while null is passed bare. The closing line
// feed is what makes the record whole; without it replay treats the line as unfinished.
std::string record(std::string_view generation, std::string_view order, std::string_view upserts,
                   std::string_view metadata = R"({"activeSessionId":"a"})") {
  // fmt reads {{ and }} as literal braces, so only the four single pairs are filled in.
  return fmt::format(R"({{"generation":{},"metadata":{},"order":{},"upserts":{}}})", generation, metadata, order,
                     upserts) + "\n";
}

// Keeps the order of the sessions, because the order is part of what replay has to restore.
std::vector<std::string> ids(const bj::value& state) {
  std::vector<std::string> out;
  for (const auto& s : state.at("sessions").as_array()) out.emplace_back(s.at("id").as_string());
  return out;
}

TEST(SessionsJournal, JsonEqualityTellsNumberKindsApartAndIgnoresKeyOrder) {
  EXPECT_TRUE(json_equal(v(R"({"a":1,"b":[1,"x",null]})"), v(R"({"b":[1,"x",null],"a":1})")));
  EXPECT_FALSE(json_equal(v("1"), v("1.0")));
  EXPECT_FALSE(json_equal(v("[1]"), v("[-1]")));
  // The extra key stands only in the second object, so a comparison that merely walked the keys of
  // the first would wrongly pass.
  EXPECT_FALSE(json_equal(v(R"({"a":1})"), v(R"({"a":1,"b":2})")));
  EXPECT_FALSE(json_equal(v("null"), v("false")));
}

TEST(SessionsJournal, RecordHoldsMetadataOrderAndOnlyChangedSessions) {
  auto stored = v(kFile);
  // Against the stored state, c is new, b differs only in the order of its keys and a has n
  // changed from 1 to 5. The upserts must therefore be c and a, in the order of this state, while
  // the order list still names all three.
  auto next = v(R"({"activeSessionId":"c","orderInitialized":true,"sessions":[{"id":"c"},{"n":2,"id":"b"},{"id":"a","n":5}],"journalGeneration":"g1"})");
  auto line = build_journal_record(stored, next);
  ASSERT_TRUE(line);
  // The text is compared byte for byte. The metadata is the rest of the top level: sessions are
  // covered by order and upserts, and the generation has its own field, so neither is repeated
  // there.
  EXPECT_EQ(*line,
            R"({"generation":"g1","metadata":{"activeSessionId":"c","orderInitialized":true},"order":["c","b","a"],"upserts":[{"id":"c"},{"id":"a","n":5}]})"
            "\n");
  // Two equal states still give a record, just one without upserts, not an error or an empty
  // result.
  auto same = build_journal_record(stored, stored);
  ASSERT_TRUE(same);
  EXPECT_NE(same->find(R"("upserts":[])"), std::string::npos);
  // The session list is checked on both sides: an object in the stored state and a number in the
  // next one fail with the same message.
  EXPECT_EQ(build_journal_record(v(R"({"sessions":{}})"), next).error(), "Invalid sessions");
  EXPECT_EQ(build_journal_record(stored, v(R"({"sessions":1})")).error(), "Invalid sessions");
}

TEST(SessionsJournal, ReplayAppliesRecordsOfTheFilesGenerationOnly) {
  auto file = v(kFile);
  struct Case {
    const char* name;
    std::string journal;
    std::vector<std::string> ids;
    bool damaged;
    // Length in bytes of the journal's leading part that replay accepts; an append may cut the
    // file there.
    std::size_t valid;  // SIZE_MAX: whole journal
  };
  // A deletion has no field of its own: the order simply no longer names the session.
  const std::string deletes_b = record(R"("g1")", R"(["a"])", "[]");
  const std::string adds_c = record(R"("g1")", R"(["c","a","b"])", R"([{"id":"c"}])");
  // The id zzz exists nowhere and would be damage in a g1 record. Since the generation differs,
  // the record has to be passed over before its order is looked at.
  const std::string other = record(R"("g0")", R"(["zzz"])", "[]");
  // Replay stops at the first damaged line and keeps what came before, so in the garbage case the
  // later deletion of b has no effect. In the case of the dropped upsert, the second record is as
  // long as adds_c (z instead of c), so the valid part is twice that size; the third record then
  // names z, which was never kept, and is the damage.
  const std::vector<Case> cases = {
      {"empty journal", "", {"a", "b"}, false, 0},
      {"unfinished only line", deletes_b.substr(0, deletes_b.size() - 1), {"a", "b"}, false, 0},
      {"line feed alone is damage", "\n" + adds_c, {"a", "b"}, true, 0},
      {"other generation between", adds_c + other + deletes_b, {"a"}, false, SIZE_MAX},
      {"order leaves a session out", deletes_b, {"a"}, false, SIZE_MAX},
      {"repeated id yields it once", record(R"("g1")", R"(["b","a","b"])", "[]"), {"b", "a"}, false, SIZE_MAX},
      {"upsert missing from order is dropped", record(R"("g1")", R"(["a"])", R"([{"id":"z"}])"), {"a"}, false,
       SIZE_MAX},
      {"unknown id in order is damage", adds_c + record(R"("g1")", R"(["q"])", "[]"), {"c", "a", "b"}, true,
       adds_c.size()},
      {"upsert without string id is damage", record(R"("g1")", R"(["a"])", R"([{"id":1}])"), {"a", "b"}, true, 0},
      {"metadata missing is damage", R"({"generation":"g1","order":["a"],"upserts":[]})" "\n", {"a", "b"}, true, 0},
      {"garbage after valid line", adds_c + "{nope\n" + deletes_b, {"c", "a", "b"}, true, adds_c.size()},
      // Records that repeat the order before them, as most do.
      {"upsert dropped under an unchanged order stays unknown",
       adds_c + record(R"("g1")", R"(["c","a","b"])", R"([{"id":"z"}])") + record(R"("g1")", R"(["z"])", "[]"),
       {"c", "a", "b"}, true, adds_c.size() * 2},
      {"unchanged order then a deletion", adds_c + adds_c + record(R"("g1")", R"(["b"])", "[]"), {"b"}, false,
       SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replay = replay_sessions_journal(file, c.journal);
    // Damage is reported inside a successful result, so replay must succeed for every case here,
    // even the damaged ones.
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_EQ(ids(replay->state), c.ids);
    EXPECT_EQ(replay->damaged, c.damaged);
    EXPECT_EQ(replay->valid_length, c.valid == SIZE_MAX ? c.journal.size() : c.valid);
  }
}

TEST(SessionsJournal, ReplayReplacesMetadataAndLaterUpsertsWin) {
  // The first record sets activeSessionId to b and the second carries only x. Metadata is replaced
  // as a whole, not merged key by key, so activeSessionId must be gone at the end. For session a,
  // n goes from 1 to 7 to 9.
  auto file = v(kFile);
  std::string journal = record(R"("g1")", R"(["a","b"])", R"([{"id":"a","n":7}])", R"({"activeSessionId":"b"})") +
                        record(R"("g1")", R"(["a","b"])", R"([{"id":"a","n":9}])", R"({"x":true})");
  auto replay = replay_sessions_journal(file, journal);
  ASSERT_TRUE(replay);
  const auto& state = replay->state.as_object();
  EXPECT_EQ(state.at("sessions").as_array()[0].at("n").as_int64(), 9);
  EXPECT_FALSE(state.contains("activeSessionId"));
  EXPECT_TRUE(state.at("x").as_bool());
  // The records' metadata does not carry the generation, so replay has to keep the file's own
  // value while it replaces everything else.
  EXPECT_EQ(state.at("journalGeneration").as_string(), "g1");
}

TEST(SessionsJournal, GenerationNullMatchesAFileWithoutOne) {
  auto file = v(R"({"sessions":[{"id":"a"}]})");
  // The first line has no generation key at all and the second says null; both must be accepted
  // for a file without a generation. If the first were taken for damage, replay would stop there
  // and a would remain instead of n.
  std::string journal = R"({"metadata":{},"order":[],"upserts":[]})" "\n" +
                        record("null", R"(["n"])", R"([{"id":"n"}])");
  auto replay = replay_sessions_journal(file, journal);
  ASSERT_TRUE(replay);
  EXPECT_EQ(ids(replay->state), std::vector<std::string>{"n"});
}

TEST(SessionsJournal, MalformedFileFailsTheReadOnlyWhenARecordApplies) {
  // With a null generation this record applies to the files below, which have none. Only then is
  // their session list read, and its faults become errors.
  std::string line = record("null", "[]", "[]");
  EXPECT_EQ(replay_sessions_journal(v(R"({"sessions":5})"), line).error(), "Invalid sessions");
  EXPECT_EQ(replay_sessions_journal(v(R"({"sessions":[{"id":3}]})"), line).error(), "Invalid session id");
  // The same broken file passes here, because a record of another generation is skipped and the
  // list is never needed.
  EXPECT_TRUE(replay_sessions_journal(v(R"({"sessions":5})"), record(R"("other")", "[]", "[]")));
}

// Every prefix of a journal replays to the state of its last whole record.
TEST(SessionsJournal, CutAtEveryByteReplaysToTheLastWholeRecord) {
  auto file = v(kFile);
  // The first record holds é both as a raw character and as an escape, so some cuts fall inside a
  // multi-byte character and some inside an escape sequence.
  std::vector<std::string> lines = {
      record(R"("g1")", R"(["c","a","b"])", R"([{"id":"c","t":"é\u00e9"}])"),
      record(R"("g1")", R"(["c","a"])", "[]"),
      record(R"("g1")", R"(["a","c"])", R"([{"id":"a","n":3}])", R"({"activeSessionId":"c"})"),
  };
  std::string journal;
  std::vector<std::size_t> ends;
  for (const auto& l : lines) {
    journal += l;
    // Each entry is the offset just past a record's line feed.
    ends.push_back(journal.size());
  }
  std::vector<bj::value> expected;
  // Index 0 is the untouched file and index k the state after k whole records, which lets the loop
  // below look the result up by the number of whole records.
  expected.push_back(file);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    expected.push_back(replay_sessions_journal(file, journal.substr(0, ends[i]))->state);
  }
  for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
    auto replay = replay_sessions_journal(file, std::string_view(journal).substr(0, cut));
    ASSERT_TRUE(replay);
    // Counts the records whose line feed lies inside the cut. A cut at exactly ends[0] counts one
    // record, a cut one byte earlier counts none.
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    // A line without its line feed is an interrupted write, not damage, so no cut may set the
    // flag.
    EXPECT_FALSE(replay->damaged) << cut;
    EXPECT_EQ(replay->valid_length, whole == 0 ? 0 : ends[whole - 1]) << cut;
    EXPECT_TRUE(json_equal(replay->state, expected[whole])) << cut;
  }
}

class JournalAppendTest : public SessionsDirTest {};

TEST_F(JournalAppendTest, AppendCutsToTheValidLengthAndKeepsTheDroppedBytes) {
  auto file = v(kFile);
  const std::string good = record(R"("g1")", R"(["a"])", "[]");
  // A readable record follows the broken line. It is dropped as well, since replay cannot go past
  // the damage, and has to turn up in the side file together with the broken line.
  const std::string tail = "{broken\n" + record(R"("g1")", R"(["b"])", "[]");
  write_plain(journal_path(), good + tail);
  auto before = replay_sessions_journal(file, read_plain(journal_path()));
  ASSERT_TRUE(before && before->damaged);
  // Fits the state after the good record, where only a is left, and adds c.
  const std::string next = record(R"("g1")", R"(["a","c"])", R"([{"id":"c"}])");
  testing::internal::CaptureStderr();
  // The valid length and the damage flag come from a replay of the same bytes. The append cuts the
  // file to that length before it writes the record; the flag makes it report the loss and save
  // the cut bytes.
  ASSERT_TRUE(append_journal_record(base::posix_file_system(), journal_path(), before->valid_length, true, next));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Dropping damaged sessions journal records"),
            std::string::npos);
  EXPECT_EQ(read_plain(journal_path()), good + next);
  // The side file is found by its prefix, because the rest of its name is not fixed here.
  // Comparing the whole list proves there is exactly one and that it holds the tail unchanged.
  std::vector<std::string> sides;
  for (const auto& e : stdfs::directory_iterator(dir_)) {
    if (e.path().filename().string().starts_with("sessions.journal.damaged-")) sides.push_back(read_plain(e.path()));
  }
  EXPECT_EQ(sides, std::vector<std::string>{tail});
  // A second replay shows that the cut left no remains that would hide the new record.
  auto after = replay_sessions_journal(file, read_plain(journal_path()));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->damaged);
  EXPECT_EQ(ids(after->state), (std::vector<std::string>{"a", "c"}));
}

TEST_F(JournalAppendTest, AppendOverAnUnfinishedLineKeepsNoSideFile) {
  write_plain(journal_path(), "{\"generation\":");
  // Length 0 with the flag off: the half line is thrown away without a copy. The append writes the
  // given line as it is and does not check that it is a complete record.
  ASSERT_TRUE(append_journal_record(base::posix_file_system(), journal_path(), 0, false, "{}\n"));
  EXPECT_EQ(read_plain(journal_path()), "{}\n");
  // The journal must be the only entry in the directory.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tolvek::store::test
