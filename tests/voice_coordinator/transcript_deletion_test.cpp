// Deleting a stored session's transcripts: which files the selectors match, what is only checked and
// what removed, and the refusals (busy, the running session, an unreadable header).
#include "platform/platform.hpp"
#include "store/sessions/sessions_store.hpp"
#include "transcript_fixture.hpp"
#include "voice/coordinator/transcript_deletion.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::voice::test {
namespace {

// Three fixed sessions, told apart at a glance by their first digits.
const base::Uuid kA = uuid("aaaaaaaa-0000-4000-8000-000000000001");
const base::Uuid kB = uuid("bbbbbbbb-0000-4000-8000-000000000002");
const base::Uuid kC = uuid("cccccccc-0000-4000-8000-000000000003");

// Writes transcript files straight to the disk and calls the deletion on them. The two fields
// below are what the deletion learns about Listen: run() reads them when the hold is asked for, so
// a test can change them between calls.
class TranscriptDeletion : public TranscriptTest {
 protected:
  // The session that the hold reports as running, or none.
  std::optional<base::Uuid> running_;
  bool listen_busy_ = false;

  // A transcript of session `id` started `offset_ms` after kStarted.
  stdfs::path transcript(const base::Uuid& id, std::int64_t offset_ms, std::string project = "project-1",
                         std::optional<base::Uuid> owner = kOwner) {
    // A header line without turns is enough here, since the selectors go by the project, the
    // session id and the start time.
    records::TranscriptHeader h;
    h.session_id = id;
    h.owner = owner;
    h.project_id = std::move(project);
    h.started_at = base::utc_from_unix_ms(base::unix_ms(kStarted) + offset_ms);
    // Going through whole milliseconds drops the finer part of kStarted, so it is added back to
    // keep the offsets exact to the nanosecond. With the present kStarted that part is 0.
    h.started_at.nanos += kStarted.nanos % 1'000'000;
    const stdfs::path path = transcript_file_path(data_, owner, id);
    write_all(path, records::transcript_header_to_json(h) + "\n");
    return path;
  }

  // With `remove` false the same matching and refusals run but the files stay. `owner_dir` narrows
  // the search to one owner's folder under "transcripts".
  Status run(const std::vector<TranscriptSelector>& selectors, bool remove,
             std::optional<std::string> owner_dir = std::nullopt) {
    return delete_session_transcript(data_, selectors, owner_dir, remove, [this]() -> Result<ListenHold> {
      if (listen_busy_) return fail(std::string(kListenBusy));
      return ListenHold{{}, running_};
    });
  }
};

// A selector names a project and then either session ids or a start time with a duration. A time
// without a duration matches nothing. `later` begins one second after A started and lasts 0 ms, so
// A is before it and B and C are after it. The transcript in project-2 starts together with A and
// stays, because the project must match as well.
TEST_F(TranscriptDeletion, SelectorsMatchByRecordingOrByTimeWithinTheDuration) {
  const auto a = transcript(kA, 0);
  const auto b = transcript(kB, 5000);
  const auto c = transcript(kC, 5001);
  const auto other_project = transcript(*base::new_uuid_v4(), 0, "project-2");
  const TranscriptSelector by_id{"project-1", {kA}, {}, std::nullopt};
  const TranscriptSelector by_time{"project-1", {}, kStarted, 5000};
  const TranscriptSelector no_duration{"project-1", {}, kStarted, std::nullopt};
  const TranscriptSelector later{"project-1", {}, base::UtcTime{kStarted.seconds + 1, kStarted.nanos}, 0};

  ASSERT_TRUE(run({no_duration, later}, true));
  EXPECT_TRUE(stdfs::exists(a) && stdfs::exists(b) && stdfs::exists(c)) << "nothing matched";
  ASSERT_TRUE(run({by_time}, false));
  EXPECT_TRUE(stdfs::exists(a) && stdfs::exists(b)) << "a check removes nothing";
  ASSERT_TRUE(run({by_time}, true));
  EXPECT_FALSE(stdfs::exists(a));
  EXPECT_FALSE(stdfs::exists(b)) << "5000 ms after the start is still within 5000 ms";
  EXPECT_TRUE(stdfs::exists(c));
  EXPECT_TRUE(stdfs::exists(other_project));
  // A was removed above, so it is written again for the match by id, which needs no time.
  const auto again = transcript(kA, 0);
  ASSERT_TRUE(run({by_id}, true));
  EXPECT_FALSE(stdfs::exists(again));
  EXPECT_TRUE(stdfs::exists(c));
}

// The text file and the directory named like a transcript lie beside the real one. Neither has a
// header, so looking into them would make the first deletion fail.
TEST_F(TranscriptDeletion, OnlyRealTranscriptFilesAreLookedAt) {
  const auto mine = transcript(kA, 0);
  const auto theirs = transcript(kB, 0, "project-1", kOtherOwner);
  write_all(mine.parent_path() / "notes.txt", "");
  stdfs::create_directories(mine.parent_path() / "folder.jsonl");
  const TranscriptSelector both{"project-1", {kA, kB}, {}, std::nullopt};
  ASSERT_TRUE(run({both}, true, base::to_string(kOwner)));
  EXPECT_FALSE(stdfs::exists(mine));
  EXPECT_TRUE(stdfs::exists(theirs)) << "only the given owner's folder";
  // An owner folder reached through a link is not followed.
  stdfs::create_directory_symlink(theirs.parent_path(), data_ / "transcripts" / "linked");
  ASSERT_TRUE(run({both}, true, "linked"));
  EXPECT_TRUE(stdfs::exists(theirs));

  // An empty .jsonl does count as a transcript. Its header can't be read, so the whole call is
  // refused, even as a check, instead of passing over the file.
  write_all(mine.parent_path() / "empty.jsonl", "");
  auto refused = run({both}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInvalidHeaderForDeletion);
  EXPECT_TRUE(stdfs::exists(theirs));
}

// Each refusal is set up alone, and the file must still be there after all of them. The running
// session is refused for a check as well as for a removal.
TEST_F(TranscriptDeletion, RefusalsLeaveEverything) {
  const auto a = transcript(kA, 0);
  const TranscriptSelector by_id{"project-1", {kA}, {}, std::nullopt};
  running_ = kA;
  for (bool remove : {false, true}) {
    auto refused = run({by_id}, remove);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kStopListenFirst);
  }
  // Another session is running now, so the error can come just from the busy hold.
  running_ = kB;
  listen_busy_ = true;
  auto busy = run({by_id}, true);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kListenBusy);
  listen_busy_ = false;
  {
    // The test holds the storage lock itself until the end of the block. The deletion must report
    // that at once; waiting for the lock would hang this thread.
    auto writing = platform::transcript_storage_lock().try_lock();
    ASSERT_TRUE(writing);
    auto storage_busy = run({by_id}, true);
    ASSERT_FALSE(storage_busy);
    EXPECT_EQ(storage_busy.error(), kTranscriptStorageBusy);
  }
  EXPECT_TRUE(stdfs::exists(a));
  EXPECT_TRUE(run({}, true)) << "no selectors: nothing to do, even when busy";
}

TEST_F(TranscriptDeletion, RemovingForgetsTheKeptTotal) {
  EXPECT_TRUE(run({{"project-1", {kA}, {}, std::nullopt}}, true)) << "no transcripts folder";
  auto t = open(kA);
  ASSERT_TRUE(t);
  // Opening a transcript leaves a kept storage total, and without one the last expectation would
  // prove nothing. A total kept across the removal would no longer fit the files on the disk.
  ASSERT_TRUE(kept_transcript_storage(data_).value());
  ASSERT_TRUE(run({{"project-1", {kA}, {}, std::nullopt}}, true));
  EXPECT_FALSE(stdfs::exists(t->path()));
  EXPECT_EQ(kept_transcript_storage(data_).value(), std::nullopt);
}

// Account removal takes the owner's folder as a whole and not file by file. The transcript opened
// without an owner belongs to no account and stays, like the other owner's.
TEST_F(TranscriptTest, AnAccountsDataRemovalTakesItsTranscripts) {
  auto mine = open(kA, kOwner);
  auto theirs = open(kB, kOtherOwner);
  auto local = open(kC, std::nullopt);
  ASSERT_TRUE(mine && theirs && local);
  ASSERT_TRUE(append(*mine, "mine"));
  // The store is pointed at the test's own data folder, so the removal can't reach real data.
  store::SessionsStore sessions(store::default_sessions_services([d = data_]() -> Result<stdfs::path> { return d; }));
  auto removed = platform::delete_local_account_data(sessions, data_, kOwner);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(stdfs::exists(mine->path().parent_path()));
  EXPECT_TRUE(stdfs::exists(theirs->path()));
  EXPECT_TRUE(stdfs::exists(local->path()));
}

}  // namespace
}  // namespace tolvek::voice::test
