// The local clean-up of a deleted account on a real data folder: exactly the owner's sessions,
// transcripts and cloud-action files go, never through a link, and a second run only rewrites the
// tombstone.
#include "account_fixture.hpp"
#include "platform/local_account_data.hpp"

namespace tolvek::platform::test {
namespace {

// Runs delete_local_account_data for account A on the fixture's data folder. Tests seed sessions
// and per-account folders, call remove_owner() and then compare three things: the files left on
// disk, the sessions that still load, and the store's snapshot of known ids.
class LocalAccountDataTest : public AccountTest {
 protected:
  const base::Uuid owner_ = base::parse_uuid(kAccountA).value();
  Status remove_owner() { return delete_local_account_data(app_, owner_); }
  stdfs::path tombstone() const { return data_ / (std::string("deleted-account-") + kAccountA); }
  std::shared_ptr<store::SessionsStore> sessions() { return app_.managed<store::SessionsStore>(); }
};

TEST_F(LocalAccountDataTest, NothingStoredYetLeavesOnlyTheTombstone) {
  // The data folder itself is gone, so the clean-up has to create it again before it can leave the
  // tombstone.
  stdfs::remove_all(data_);
  ASSERT_TRUE(remove_owner());
  EXPECT_TRUE(stdfs::is_regular_file(tombstone()));
  EXPECT_EQ(stdfs::file_size(tombstone()), 0u);
  EXPECT_FALSE(stdfs::exists(data_ / "sessions.json"));
  // An empty set, not nullopt: the run completed and the store now knows that there are no
  // sessions.
  EXPECT_EQ(sessions()->known_session_ids_snapshot(), std::unordered_set<std::string>{});
}

TEST_F(LocalAccountDataTest, OnlyTheOwnersSessionsAndFoldersGoAndTheRestKeepsItsOrder) {
  // s4 names the owner in braces, so owners are compared as parsed UUIDs and not as text. "local"
  // is no UUID and s1 has no owner; both count as somebody else's and stay.
  seed_sessions({stored_session("s1", std::nullopt), stored_session("s2", kAccountA), stored_session("s3", kAccountB),
                 stored_session("s4", "{0f8fad5b-d9cb-469f-a165-70867728950e}"), stored_session("s5", "local"),
                 stored_session("s6", kAccountB)},
                "s3");
  seed_owner_files(kAccountA);
  seed_owner_files(kAccountB);
  write_file(data_ / "projects.json", "[]");
  // This file lies directly in "cloud-actions" and not in an account's folder below it, so it has
  // to survive the removal.
  write_file(data_ / "cloud-actions" / "listen-session.json", "{}");
  ASSERT_TRUE(remove_owner());
  auto state = stored_sessions();
  ASSERT_TRUE(state);
  EXPECT_EQ(ids_of(*state), (std::vector<std::string>{"s1", "s3", "s5", "s6"}));
  EXPECT_EQ(state->active_session_id, "s3");
  EXPECT_FALSE(owner_files_present(kAccountA));
  EXPECT_TRUE(owner_files_present(kAccountB));
  EXPECT_TRUE(stdfs::exists(data_ / "transcripts" / kAccountB / "5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b.jsonl"));
  EXPECT_TRUE(stdfs::exists(data_ / "projects.json"));
  EXPECT_TRUE(stdfs::exists(data_ / "cloud-actions" / "listen-session.json"));
  EXPECT_EQ(sessions()->known_session_ids_snapshot(), (std::unordered_set<std::string>{"s1", "s3", "s5", "s6"}));

  // Again: nothing is left to find, and sessions.json is not rewritten.
  const auto stamp = stdfs::last_write_time(data_ / "sessions.json");
  ASSERT_TRUE(remove_owner());
  EXPECT_EQ(stdfs::last_write_time(data_ / "sessions.json"), stamp);
  EXPECT_TRUE(stdfs::exists(tombstone()));
}

// The owner's project contexts go with the sessions that used them; one that a session of another
// account (or of no account) still names stays, and so does one that no session names.
TEST_F(LocalAccountDataTest, TheOwnersProjectContextsGoUnlessAnotherSessionNamesThem) {
  auto with_context = [](records::StoredSession s, std::string context) {
    s.context_id = std::move(context);
    return s;
  };
  // A context has two parts on disk, a JSON file and a folder of materials, and the clean-up has
  // to treat them alike.
  auto seed_context = [&](const std::string& id) {
    write_file(data_ / "project-context" / (id + ".json"), "{}");
    write_file(data_ / "project-materials" / id / "material-1.txt", "notes");
  };
  // True if either part is left, so expecting false demands that both are gone. The check for the
  // kept contexts further down joins the parts with "and" instead, so that losing one of them
  // fails.
  auto context_present = [&](const std::string& id) {
    return stdfs::exists(data_ / "project-context" / (id + ".json")) || stdfs::exists(data_ / "project-materials" / id);
  };
  // "session-own" is named by two sessions of the owner and by no other, so it goes.
  // "session-shared" and "session-open" are also named by s4 and s6, which stay. "session-draft"
  // gets files below but no session.
  seed_sessions({with_context(stored_session("s1", kAccountA), "session-own"),
                 with_context(stored_session("s2", kAccountA), "session-own"),
                 with_context(stored_session("s3", kAccountA), "session-shared"),
                 with_context(stored_session("s4", kAccountB), "session-shared"),
                 with_context(stored_session("s5", kAccountA), "session-open"),
                 with_context(stored_session("s6", std::nullopt), "session-open"),
                 with_context(stored_session("s7", kAccountB), "session-other")},
                std::nullopt);
  for (const char* id : {"session-own", "session-shared", "session-open", "session-other", "session-draft"})
    seed_context(id);
  ASSERT_TRUE(remove_owner());
  EXPECT_FALSE(context_present("session-own"));
  for (const char* id : {"session-shared", "session-open", "session-other", "session-draft"})
    EXPECT_TRUE(stdfs::exists(data_ / "project-context" / (std::string(id) + ".json")) &&
                stdfs::exists(data_ / "project-materials" / id / "material-1.txt"))
        << id;
  auto sessions_left = sessions();
  ASSERT_TRUE(sessions_left);
  // The store's own answer has to agree with the disk: s4 still names the shared context, while
  // the sessions that named "session-own" are gone.
  EXPECT_EQ(store::context_in_use(*sessions_left, "session-shared"), Result<bool>(true));
  EXPECT_EQ(store::context_in_use(*sessions_left, "session-own"), Result<bool>(false));
}

// A project the owner gave instructions or a document before any note used it records the owner as
// its writer: it goes too, unless a remaining session names it. Another account's, and one that
// records no writer, stay.
TEST_F(LocalAccountDataTest, TheProjectsTheOwnerWroteGoUnlessASessionNamesThem) {
  auto with_context = [](records::StoredSession s, std::string context) {
    s.context_id = std::move(context);
    return s;
  };
  seed_sessions({with_context(stored_session("s1", kAccountB), "named-by-other"),
                 with_context(stored_session("s2", std::nullopt), "named-by-open"),
                 with_context(stored_session("s3", kAccountA), "named-by-owner")},
                std::nullopt);
  auto written_by = [](const std::string& account) {
    return R"({"customInstructions":"notes","ownerUserId":")" + account + R"("})";
  };
  // "named-by-owner" goes although s3 names it, because s3 is removed in the same run: what counts
  // is the sessions that remain. "written-braced" shows that the writer is compared as a UUID too.
  // A file that cannot be parsed names no writer, so it stays.
  const struct {
    const char* id;
    std::string file;
    bool removed;
  } projects[] = {
      {"written", written_by(kAccountA), true},
      {"written-braced", written_by("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), true},
      {"named-by-owner", written_by(kAccountA), true},
      {"named-by-other", written_by(kAccountA), false},
      {"named-by-open", written_by(kAccountA), false},
      {"written-by-other", written_by(kAccountB), false},
      {"no-writer", R"({"customInstructions":"old"})", false},
      {"not-json", "{not json", false},
  };

  for (const auto& project : projects) {
    write_file(data_ / "project-context" / (std::string(project.id) + ".json"), project.file);
    write_file(data_ / "project-materials" / project.id / "material-1.txt", "notes");
  }
  ASSERT_TRUE(remove_owner());
  for (const auto& project : projects) {
    EXPECT_EQ(stdfs::exists(data_ / "project-context" / (std::string(project.id) + ".json")), !project.removed)
        << project.id;
    EXPECT_EQ(stdfs::exists(data_ / "project-materials" / project.id), !project.removed) << project.id;
  }
}

// The active session s2 goes with its owner, and the selection becomes empty instead of moving to
// another session.
TEST_F(LocalAccountDataTest, AnActiveSessionOfTheOwnerIsCleared) {
  seed_sessions({stored_session("s1", kAccountA), stored_session("s2", kAccountA)}, "s2");
  ASSERT_TRUE(remove_owner());
  auto state = stored_sessions();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->sessions.empty());
  EXPECT_EQ(state->active_session_id, std::nullopt);
}

TEST_F(LocalAccountDataTest, LinksOnTheWayAreRefusedAndNothingBehindThemIsTouched) {
  const stdfs::path outside = data_.parent_path() / "outside";
  stdfs::remove_all(outside);
  // This is the path that "cloud-actions" plus the account's id leads to once "cloud-actions"
  // links to the outside folder, so a clean-up that followed the link would delete this file.
  write_file(outside / kAccountA / "keep.jsonl", "{}\n");
  write_file(outside / "own" / "keep.jsonl", "{}\n");
  seed_owner_files(kAccountA);

  // "cloud-actions" a link: the transcripts are already gone when the second folder is refused.
  stdfs::remove_all(data_ / "cloud-actions");
  stdfs::create_directory_symlink(outside, data_ / "cloud-actions");
  EXPECT_EQ(remove_owner().error(), "INVALID_DELETE_PATH");
  EXPECT_FALSE(stdfs::exists(data_ / "transcripts" / kAccountA));
  EXPECT_TRUE(stdfs::exists(outside / kAccountA / "keep.jsonl"));
  // This removes the link itself and not its target, so the second half starts with the outside
  // files still in place.
  stdfs::remove(data_ / "cloud-actions");

  // The owner's own folder a link.
  stdfs::create_directories(data_ / "transcripts");
  stdfs::create_directory_symlink(outside / "own", data_ / "transcripts" / kAccountA);
  EXPECT_EQ(remove_owner().error(), "INVALID_DELETE_PATH");
  EXPECT_TRUE(stdfs::exists(outside / "own" / "keep.jsonl"));
  // The link is refused and also left where it is; the clean-up does not unlink it.
  EXPECT_TRUE(stdfs::is_symlink(data_ / "transcripts" / kAccountA));
}

TEST_F(LocalAccountDataTest, AFolderThatCannotBeLookedAtFailsAfterTheSessionsStep) {
  seed_sessions({stored_session("s1", kAccountA), stored_session("s2", kAccountB)}, std::nullopt);
  // A link to itself: looking below it fails with a loop, not with "not there".
  stdfs::create_directory_symlink("transcripts", data_ / "transcripts");
  // A different code from the refused links above: here the path could not be examined at all.
  EXPECT_EQ(remove_owner().error(), "LOCAL_DELETE_FAILED");
  // The sessions are rewritten before the folders are looked at, and the later failure does not
  // bring s1 back.
  EXPECT_EQ(ids_of(*stored_sessions()), std::vector<std::string>{"s2"});
  // The store's view is refreshed only by a complete run.
  EXPECT_EQ(sessions()->known_session_ids_snapshot(), std::nullopt);
}

TEST_F(LocalAccountDataTest, AnUnreadableSessionsFileStopsBeforeAnyFolderIsRemoved) {
  write_file(data_ / "sessions.json", "{not json");
  seed_owner_files(kAccountA);
  EXPECT_EQ(remove_owner().error(), "LOCAL_DELETE_FAILED");
  // The tombstone is written before the sessions are read, so it is there even though the run
  // failed at its next step.
  EXPECT_TRUE(stdfs::exists(tombstone()));
  EXPECT_TRUE(owner_files_present(kAccountA));
  // The unreadable file is left as it was; replacing it with an empty list would make this load
  // succeed.
  EXPECT_EQ(store::load_sessions_state_locked(base::posix_file_system(), data_ / "sessions.json").has_value(), false);
}

}  // namespace
}  // namespace tolvek::platform::test
