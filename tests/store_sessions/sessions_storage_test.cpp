// sessions.json with its journal through the public operations: the first write, journal appends,
// compactions, the state cap, the cache and what invalidates it, and recovery of unreadable files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <boost/json.hpp>

#include "base/fs.hpp"
#include "base/fs_faulty.hpp"
#include "store/atomic_writer.hpp"
#include "store/sessions/sessions_journal.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

namespace bj = boost::json;
using records::SessionsState;

class SessionsStorageTest : public SessionsDirTest {
 protected:
  base::FileSystem& fs() { return base::posix_file_system(); }
  Status write(const SessionsState& s, bool full = false) { return write_sessions_state(fs(), sessions_path(), s, full); }
  SessionsState load_fresh() {
    forget_sessions_cache();
    auto loaded = load_sessions_state_locked(fs(), sessions_path());
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no state" : loaded.error());
    return loaded && *loaded ? **loaded : SessionsState{};
  }
  std::string generation() { return std::string(parse_plain(read_plain(sessions_path())).at("journalGeneration").as_string()); }
  std::size_t journal_lines() {
    auto text = read_plain(journal_path());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(SessionsStorageTest, FirstWriteCreatesTheFileThenSavesAppendOneLineEach) {
  auto loaded = load_sessions_state_locked(fs(), sessions_path());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  auto state = state_of({session("a"), session("b")}, "a");
  ASSERT_TRUE(write(state));
  EXPECT_EQ(generation().size(), 36u);
  EXPECT_EQ(read_plain(journal_path()), "");
  ASSERT_TRUE(write(state));
  EXPECT_EQ(journal_lines(), 1u);
  EXPECT_NE(read_plain(journal_path()).find(R"("upserts":[])"), std::string::npos);
  state.sessions[1].text = "changed";
  state.sessions.push_back(session("c"));
  ASSERT_TRUE(write(state));
  EXPECT_EQ(journal_lines(), 2u);
  EXPECT_EQ(load_fresh(), state);
}

TEST_F(SessionsStorageTest, JournalBeforeAnyFileIsIgnoredAndLeftAlone) {
  write_plain(journal_path(), "{\"generation\":null,\"metadata\":{},\"order\":[],\"upserts\":[]}\n");
  auto loaded = load_sessions_state_locked(fs(), sessions_path());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(read_plain(journal_path()).empty());
}

TEST_F(SessionsStorageTest, DuplicateIdsKeepTheFirst) {
  auto first = session("a");
  first.title = "first";
  auto second = session("a");
  second.title = "second";
  ASSERT_TRUE(write(state_of({first, session("b"), second})));
  auto loaded = load_fresh();
  ASSERT_EQ(ids_of(loaded), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loaded.sessions[0].title, "first");
}

TEST_F(SessionsStorageTest, FullWriteAndLockedUpdateEmptyTheJournalWithANewGeneration) {
  auto state = state_of({session("a")});
  ASSERT_TRUE(write(state));
  ASSERT_TRUE(write(state));
  auto g1 = generation();
  ASSERT_TRUE(write(state, true));
  EXPECT_EQ(read_plain(journal_path()), "");
  auto g2 = generation();
  EXPECT_NE(g1, g2);
  ASSERT_TRUE(write(state));
  ASSERT_TRUE(sessions_storage_locked_update(fs(), sessions_path(), state_of({session("z")})));
  EXPECT_EQ(read_plain(journal_path()), "");
  EXPECT_NE(generation(), g2);
  EXPECT_EQ(ids_of(load_fresh()), std::vector<std::string>{"z"});
}

// Lines that survive a compaction whose truncation failed carry the old generation.
TEST_F(SessionsStorageTest, StaleLinesOfAnOlderGenerationAreIgnored) {
  ASSERT_TRUE(write(state_of({session("a")})));
  ASSERT_TRUE(write(state_of({session("a"), session("b")})));
  auto old_journal = read_plain(journal_path());
  ASSERT_TRUE(write(state_of({session("c")}), true));
  write_plain(journal_path(), old_journal);
  EXPECT_EQ(ids_of(load_fresh()), std::vector<std::string>{"c"});
}

TEST_F(SessionsStorageTest, JournalBoundDecidesBetweenAppendAndRewrite) {
  auto state = state_of({session("a")});
  ASSERT_TRUE(write(state));
  // A line of this state's generation, to learn the record length of an unchanged save.
  auto value = parse_plain(read_plain(sessions_path()));
  auto line = build_journal_record(value, value);
  ASSERT_TRUE(line);
  struct Case {
    std::string name;
    std::uint64_t filler;  // bytes of stale lines already in the journal
    bool appended;
  };
  std::string stale_line = R"({"generation":"other"})";
  const std::uint64_t bound = kSessionsJournalBound;
  const std::vector<Case> cases = {
      {"line brings the journal exactly to the bound", bound - line->size(), true},
      {"line passes the bound", bound - line->size() + 1, false},
      {"journal already at the bound", bound, false},
      {"journal past the bound", bound + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write(state, true));
    auto g = generation();
    // Stale lines count as valid length: pad them to the wanted size.
    std::string filler;
    while (filler.size() + stale_line.size() + 1 + 40 < c.filler) filler += stale_line + "\n";
    std::size_t rest = c.filler - filler.size();
    filler += R"({"generation":")" + std::string(rest - 18, 'x') + "\"}\n";
    ASSERT_EQ(filler.size(), c.filler);
    write_plain(journal_path(), filler);
    forget_sessions_cache();
    ASSERT_TRUE(write(state));
    if (c.appended) {
      EXPECT_EQ(generation(), g);
      EXPECT_EQ(stdfs::file_size(journal_path()), bound);
    } else {
      EXPECT_NE(generation(), g);
      EXPECT_EQ(stdfs::file_size(journal_path()), 0u);
    }
  }
}

TEST_F(SessionsStorageTest, StateCapCountsTheCompactTextWithItsGeneration) {
  // With nothing stored the generation is null: the text ends ',"journalGeneration":null}'.
  auto sized = [](std::uint64_t total) {
    auto s = state_of({session("a")});
    auto probe = records::sessions_state_to_json(s);
    probe.as_object()["journalGeneration"] = nullptr;
    std::uint64_t base_size = *compact_json_length(probe);
    s.sessions[0].text.assign(total - base_size, 'x');
    return s;
  };
  ASSERT_TRUE(write(sized(kSessionsStateCap)));
  forget_sessions_cache();
  stdfs::remove(sessions_path());
  stdfs::remove(journal_path());
  EXPECT_EQ(write(sized(kSessionsStateCap + 1)).error(), kNotesLimitMessage);
  EXPECT_FALSE(stdfs::exists(sessions_path()));
}

TEST_F(SessionsStorageTest, CompactLengthMatchesTheWrittenText) {
  auto value = parse_plain(R"({"a":"q\"\\\b\f\n\r\t\u0001é","b":[1,-2,3.5,true,null,{}],"c":18446744073709551615})");
  EXPECT_EQ(*compact_json_length(value), json::serialize(value).size());
}

TEST_F(SessionsStorageTest, CacheServesUnchangedFilesAndAnyChangeRereads) {
  ASSERT_TRUE(write(state_of({session("a")})));
  EXPECT_TRUE(sessions_cache_holds(sessions_path()));
  // Same size and modification time, other content, by rename: the inode and change time differ.
  auto text = read_plain(sessions_path());
  struct ::stat before {};
  ASSERT_EQ(::stat(sessions_path().c_str(), &before), 0);
  std::string other = text;
  auto at = other.find("Title a");
  ASSERT_NE(at, std::string::npos);
  other.replace(at, 7, "Title z");
  write_plain(dir_ / "replacement", other);
  struct ::timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "replacement").c_str(), times, 0), 0);
  stdfs::rename(dir_ / "replacement", sessions_path());
  auto loaded = load_sessions_state_locked(fs(), sessions_path());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->sessions[0].title, "Title z");
}

// A save that names the load it started from takes the sessions it does not list from the cache;
// once anything else has stored a state since that load, it compares every session instead.
TEST_F(SessionsStorageTest, AChangeHintOutlivedByAnotherWriteIsNotTrusted) {
  ASSERT_TRUE(write(state_of({session("a", "2026-01-01T00:00:00Z", "one"), session("b")})));
  enum class Other { none, locked_update, save };
  for (Other other : {Other::none, Other::locked_update, Other::save}) {
    SCOPED_TRACE(static_cast<int>(other));
    std::uint64_t ticket = 0;
    auto loaded = load_sessions_state_locked(fs(), sessions_path(), ticket);
    ASSERT_TRUE(loaded && *loaded);
    SessionsState mine = **loaded;
    mine.sessions[1].title = "renamed";
    mine.active_session_id = "b";
    mine.analysis_backfill_version = 7;
    mine.seeded_session_ids = {"seeded"};
    SessionsState theirs = mine;
    theirs.sessions[0].text = "theirs";
    theirs.sessions[1].title = "theirs";
    if (other == Other::locked_update) {
      ASSERT_TRUE(sessions_storage_locked_update(fs(), sessions_path(), theirs));
    } else if (other == Other::save) {
      ASSERT_TRUE(write(theirs));
    }
    SessionsChangeHint hint{ticket, {"b"}};
    ASSERT_TRUE(write_sessions_state(fs(), sessions_path(), mine, false, &hint));
    EXPECT_EQ(load_fresh(), mine);
  }
}

TEST_F(SessionsStorageTest, UnparseableFileFailsReadsAndWritesUntilReplacedWithACopyKept) {
  write_plain(sessions_path(), "{\"sessions\": [");
  EXPECT_FALSE(load_sessions_state_locked(fs(), sessions_path()));
  EXPECT_FALSE(write(state_of({session("a")})));
  EXPECT_EQ(read_plain(sessions_path()), "{\"sessions\": [");
  ASSERT_TRUE(sessions_storage_locked_update(fs(), sessions_path(), state_of({session("a")})));
  std::vector<std::string> copies;
  for (const auto& e : stdfs::directory_iterator(dir_)) {
    auto name = e.path().filename().string();
    if (name.starts_with("sessions-invalid-") && name.ends_with(".json")) copies.push_back(read_plain(e.path()));
  }
  EXPECT_EQ(copies, std::vector<std::string>{"{\"sessions\": ["});
  EXPECT_EQ(ids_of(load_fresh()), std::vector<std::string>{"a"});
}

TEST_F(SessionsStorageTest, DamagedJournalRecordIsReportedAndTheStateUpToItUsed) {
  ASSERT_TRUE(write(state_of({session("a")})));
  ASSERT_TRUE(write(state_of({session("a"), session("b")})));
  {
    std::ofstream(journal_path(), std::ios::app) << "garbage\n";
  }
  forget_sessions_cache();
  testing::internal::CaptureStderr();
  auto loaded = load_sessions_state_locked(fs(), sessions_path());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(kDamagedJournalLine), std::string::npos);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(ids_of(**loaded), (std::vector<std::string>{"a", "b"}));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write(state_of({session("c")})));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids_of(load_fresh()), std::vector<std::string>{"c"});
}

// The cut of the journal to its last good record fails: the save reports it, nothing is written
// after the bad tail, and every acknowledged state is still there; the next save cuts and appends.
TEST_F(SessionsStorageTest, FailedJournalCutLosesNothingAcknowledged) {
  for (const char* tail : {"{\"generation\":", "garbage\n"}) {
    SCOPED_TRACE(tail);
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    forget_sessions_cache();
    ASSERT_TRUE(write(state_of({session("a")})));
    const auto acknowledged = state_of({session("a"), session("b")});
    ASSERT_TRUE(write(acknowledged));
    {
      std::ofstream(journal_path(), std::ios::app) << tail;
    }
    const std::string journal_before = read_plain(journal_path());
    forget_sessions_cache();

    const auto next = state_of({session("a"), session("b"), session("c")});
    base::FaultyFileSystem faulty;
    faulty.fail_nth(base::FsOp::set_length, 1, EIO);
    testing::internal::CaptureStderr();
    auto failed = write_sessions_state(faulty, sessions_path(), next, false);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), base::os_error_text(EIO));
    EXPECT_EQ(faulty.count(base::FsOp::set_length), 1u);
    EXPECT_EQ(read_plain(journal_path()), journal_before);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_fresh(), acknowledged);

    ASSERT_TRUE(write(next));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(load_fresh(), next);
    // The good records, then the new one: the tail is gone.
    const std::string good = journal_before.substr(0, journal_before.size() - std::string_view(tail).size());
    const std::string after = read_plain(journal_path());
    ASSERT_TRUE(after.starts_with(good));
    const std::string added = after.substr(good.size());
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
    EXPECT_TRUE(added.starts_with("{\"generation\":\"") && added.ends_with("}\n")) << added;
  }
}

// A holder of the storage lock that fails abnormally: the next operation still runs and reads from
// disk, not from what the failed holder may have left in the cache.
TEST_F(SessionsStorageTest, AFailedLockHolderEmptiesTheCacheForTheNext) {
  ASSERT_TRUE(write(state_of({session("a")})));
  EXPECT_TRUE(sessions_cache_holds(sessions_path()));
  EXPECT_THROW(with_sessions_storage_lock([] { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_FALSE(sessions_cache_holds(sessions_path()));
  auto loaded = load_sessions_state_locked(fs(), sessions_path());
  ASSERT_TRUE(loaded && *loaded);
}

// Every file operation of a save, failed in turn: the stored state is the old one or the new one,
// never anything else, a success always means the new one, and the next save works.
TEST_F(SessionsStorageTest, EveryFailingFileOperationLeavesTheOldOrTheNewState) {
  const auto a = state_of({session("a"), session("b")}, "a");
  auto b = a;
  b.sessions[0].text = "appended answer";
  auto compacting = b;  // a deletion: full write
  compacting.sessions.pop_back();
  const auto c = state_of({session("c")});
  for (bool full : {false, true}) {
    const auto& next = full ? compacting : b;
    // Count the operations of a clean save.
    std::array<std::size_t, base::kFsOpCount> counts{};
    {
      stdfs::remove_all(dir_);
      stdfs::create_directories(dir_);
      forget_sessions_cache();
      ASSERT_TRUE(write(a));
      ASSERT_TRUE(write(a));
      base::FaultyFileSystem counting;
      forget_sessions_cache();
      ASSERT_TRUE(write_sessions_state(counting, sessions_path(), next, full));
      for (std::size_t op = 0; op < base::kFsOpCount; ++op) counts[op] = counting.count(static_cast<base::FsOp>(op));
    }
    for (std::size_t op = 0; op < base::kFsOpCount; ++op) {
      for (std::size_t nth = 1; nth <= counts[op]; ++nth) {
        SCOPED_TRACE(testing::Message() << "full " << full << " op " << op << " call " << nth);
        stdfs::remove_all(dir_);
        stdfs::create_directories(dir_);
        forget_sessions_cache();
        ASSERT_TRUE(write(a));
        ASSERT_TRUE(write(a));
        forget_sessions_cache();
        base::FaultyFileSystem faulty;
        faulty.fail_nth(static_cast<base::FsOp>(op), nth, ENOSPC);
        testing::internal::CaptureStderr();
        auto result = write_sessions_state(faulty, sessions_path(), next, full);
        auto stored = load_fresh();
        testing::internal::GetCapturedStderr();
        if (result) {
          EXPECT_EQ(stored, next);
        } else {
          EXPECT_TRUE(stored == a || stored == next);
        }
        ASSERT_TRUE(write(c));
        EXPECT_EQ(load_fresh(), c);
      }
    }
  }
}

// The same for a save that names the load it started from, with the cache kept: after a failure
// the stored state is the old or the new one, and a later save with that stale hint stores exactly
// what it is given.
TEST_F(SessionsStorageTest, EveryFailingFileOperationOfAHintedSaveLeavesTheOldOrTheNewState) {
  const auto a = state_of({session("a"), session("b")}, "a");
  for (bool full : {false, true}) {
    auto prepare = [&](std::uint64_t& ticket) {
      stdfs::remove_all(dir_);
      stdfs::create_directories(dir_);
      forget_sessions_cache();
      EXPECT_TRUE(write(a));
      EXPECT_TRUE(write(a));
      auto loaded = load_sessions_state_locked(fs(), sessions_path(), ticket);
      EXPECT_TRUE(loaded && *loaded);
      return loaded && *loaded ? **loaded : SessionsState{};
    };
    std::uint64_t ticket = 0;
    auto next = prepare(ticket);
    next.sessions[0].text = "appended answer";
    if (full) next.sessions.pop_back();
    const SessionsChangeHint hint{ticket, {"a"}};
    base::FaultyFileSystem counting;
    ASSERT_TRUE(write_sessions_state(counting, sessions_path(), next, full, &hint));
    for (std::size_t op = 0; op < base::kFsOpCount; ++op) {
      const auto count = counting.count(static_cast<base::FsOp>(op));
      for (std::size_t nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(testing::Message() << "full " << full << " op " << op << " call " << nth);
        std::uint64_t fresh_ticket = 0;
        auto mine = prepare(fresh_ticket);
        mine.sessions[0].text = "appended answer";
        if (full) mine.sessions.pop_back();
        const SessionsChangeHint mine_hint{fresh_ticket, {"a"}};
        base::FaultyFileSystem faulty;
        faulty.fail_nth(static_cast<base::FsOp>(op), nth, ENOSPC);
        testing::internal::CaptureStderr();
        auto result = write_sessions_state(faulty, sessions_path(), mine, full, &mine_hint);
        testing::internal::GetCapturedStderr();
        // The files as a fresh process reads them, the cache left as the failure left it.
        auto replay = replay_sessions_journal(parse_plain(read_plain(sessions_path())), read_plain(journal_path()));
        ASSERT_TRUE(replay) << replay.error();
        auto stored = records::sessions_state_from_value(replay->state);
        ASSERT_TRUE(stored) << stored.error();
        if (result) {
          EXPECT_EQ(*stored, mine);
        } else {
          EXPECT_TRUE(*stored == a || *stored == mine);
        }
        // A later save from the same load, with "b" changed behind the hint's back.
        auto later = mine;
        later.sessions[0].title = "later";
        if (!full) later.sessions[1].title = "unlisted";
        const SessionsChangeHint later_hint{fresh_ticket, {"a"}};
        ASSERT_TRUE(write_sessions_state(fs(), sessions_path(), later, false, &later_hint));
        EXPECT_EQ(load_fresh(), later);
      }
    }
  }
}

// A power loss keeps what was flushed. This file system remembers, for every rename, the file it
// replaced until the directory is flushed; at the moment the journal is cut it takes a picture of
// the renames a power loss would undo. Applying that picture afterwards is a power loss right after
// the cut (the truncation kept, the unflushed rename lost).
class PowerLossFileSystem final : public base::FileSystem {
 public:
  struct Undo {
    stdfs::path target;
    std::optional<std::string> previous;
  };
  base::FsResult<int> open(const stdfs::path& path, const base::OpenOptions& o) override {
    if (o.truncate && path.filename() == "sessions.journal") picture_ = pending_;
    return inner().open(path, o);
  }
  base::FsResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override { return inner().read(fd, out); }
  base::FsStatus write(int fd, base::ByteView bytes) override { return inner().write(fd, bytes); }
  base::FsStatus sync(int fd) override { return inner().sync(fd); }
  base::FsStatus close(int fd) override { return inner().close(fd); }
  base::FsStatus set_length(int fd, std::uint64_t length) override { return inner().set_length(fd, length); }
  base::FsStatus set_mode(int fd, std::uint32_t mode) override { return inner().set_mode(fd, mode); }
  base::FsResult<stdfs::path> read_link(const stdfs::path& p) override { return inner().read_link(p); }
  base::FsResult<std::optional<base::FileStat>> stat(const stdfs::path& p, bool follow) override {
    return inner().stat(p, follow);
  }
  base::FsStatus rename(const stdfs::path& from, const stdfs::path& to) override {
    std::optional<std::string> previous;
    if (stdfs::exists(to)) previous = read_plain(to);
    auto r = inner().rename(from, to);
    if (r) pending_.push_back({to, previous});
    return r;
  }
  base::FsStatus remove(const stdfs::path& p) override { return inner().remove(p); }
  base::FsResult<std::vector<base::DirEntry>> list(const stdfs::path& d) override { return inner().list(d); }
  base::FsStatus create_directory(const stdfs::path& p, std::uint32_t mode) override {
    return inner().create_directory(p, mode);
  }
  base::FsStatus sync_directory(const stdfs::path& dir) override {
    std::erase_if(pending_, [&](const Undo& u) { return u.target.parent_path() == dir; });
    return inner().sync_directory(dir);
  }

  void lose_power() {
    for (auto it = picture_.rbegin(); it != picture_.rend(); ++it) {
      if (it->previous) write_plain(it->target, *it->previous);
      else stdfs::remove(it->target);
    }
  }
  bool journal_was_cut_with_renames_pending() const { return !picture_.empty(); }

 private:
  base::FileSystem& inner() { return base::posix_file_system(); }
  std::vector<Undo> pending_;
  std::vector<Undo> picture_;
};

TEST_F(SessionsStorageTest, PowerLossAfterACompactionLosesNothingAcknowledged) {
  ASSERT_TRUE(write(state_of({session("a")})));
  auto acknowledged = state_of({session("a"), session("b")});
  ASSERT_TRUE(write(acknowledged));  // in the journal only
  acknowledged.sessions.push_back(session("c"));
  PowerLossFileSystem power;
  ASSERT_TRUE(write_sessions_state(power, sessions_path(), acknowledged, true));
  EXPECT_FALSE(power.journal_was_cut_with_renames_pending());
  power.lose_power();
  EXPECT_EQ(load_fresh(), acknowledged);
}

}  // namespace
}  // namespace tolvek::store::test
