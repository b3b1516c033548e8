// The cleanup queue file: its repair when unreadable, its processing, and the Listen captures of a
// session.
#include <gtest/gtest.h>

#include "store/sessions/cleanup_queue.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using records::StoredSession;

// Both queue functions work on the directory the fixture hands out. Reading and writing take the
// path openly, while process_cleanup_queue gets only the services, so this name must match the
// file it looks for itself.
class CleanupQueueTest : public SessionsDirTest {
 protected:
  stdfs::path queue() const { return dir_ / "sessions-cleanup.json"; }
};

TEST_F(CleanupQueueTest, RepairKeepsWhatCanBeRecognised) {
  // Well-formed JSON, but captureSessionKinds holds a number where text belongs. The other keys
  // are valid, so this one entry shows which of its keys a repair saves and which it drops.
  const std::string good1 = R"({"id":"a","title":"T","text":"secret","updatedAt":"u1","contextId":"p","captureSessionKinds":[1]})";
  const std::string good2 = R"({"id":"b","title":"T","text":"x","updatedAt":"u2"})";
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> kept;
    std::size_t lost;
  };
  // In the last case 5, "x", the object without an id and the one with a numeric id make four
  // lost, and the stray x after the bracket adds nothing. An entry cut off in the middle counts as
  // one lost, as does text without a bracket; blank content counts none.
  const std::vector<Case> cases = {
      {"empty", "", {}, 0},
      {"blanks only", " \n\t", {}, 0},
      {"no bracket", "hello", {}, 1},
      {"cut inside the third", "[" + good1 + "," + good2 + R"(,{"id":"c","ti)", {"a", "b"}, 1},
      {"bad elements skipped", R"([5,"x",{"title":"t"},{"id":3},)" + good2 + "]x", {"b"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_plain(queue(), c.content);
    // The recorder adds up over calls, so it is emptied here for the check of exactly one message
    // per case.
    recorded_->diagnostics.clear();
    // Reading is what repairs: this one call returns the kept entries, reports the repair and
    // replaces or removes the file.
    auto read = read_cleanup_queue(services(), queue());
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> ids;
    for (const auto& s : *read) ids.push_back(s.id);
    EXPECT_EQ(ids, c.kept);
    ASSERT_EQ(recorded_->diagnostics.size(), 1u);
    // Only the start is compared, since the cause after the colon differs from case to case.
    EXPECT_TRUE(recorded_->diagnostics[0].starts_with(
        fmt::format("Repaired the unreadable session cleanup queue: kept {} entries, lost {}: ", c.kept.size(), c.lost)))
        << recorded_->diagnostics[0];
    // When nothing could be kept the file is removed, not left behind as an empty list.
    EXPECT_EQ(stdfs::exists(queue()), !c.kept.empty());
    if (!c.kept.empty()) {
      // The repaired file reads as it is; titles and texts are never carried over.
      auto again = read_cleanup_queue(services(), queue());
      ASSERT_TRUE(again);
      // Equality with the first read shows that the entries returned by the repair are the ones it
      // wrote to disk.
      EXPECT_EQ(*again, *read);
      EXPECT_EQ((*read)[0].title, "");
      EXPECT_EQ((*read)[0].text, "");
    }
  }
  write_plain(queue(), "[" + good1 + "]");
  auto repaired = read_cleanup_queue(services(), queue());
  ASSERT_TRUE(repaired);
  EXPECT_EQ((*repaired)[0].context_id, "p");            // a valid key survives
  EXPECT_TRUE((*repaired)[0].capture_session_kinds.empty());  // the wrong one is dropped
  EXPECT_EQ((*repaired)[0].updated_at, "u1");
}

TEST_F(CleanupQueueTest, ProcessingKeepsOnlyTheEntriesThatFail) {
  auto entry = [](std::string id, std::optional<std::string> owner) {
    StoredSession s = session(std::move(id));
    s.owner_user_id = std::move(owner);
    return s;
  };
  const std::string owner1 = "11111111-1111-4111-8111-111111111111";
  const std::string owner2 = "22222222-2222-4222-8222-222222222222";
  // The owners decide the outcome: a is pruned, b is refused by the hook below, and c has an owner
  // that is not a UUID.
  ASSERT_TRUE(write_cleanup_queue(services(), queue(), {entry("a", owner1), entry("b", owner2), entry("c", "x")}));
  // Only the second owner's pruning fails.
  auto s = services();
  // The recording hook is copied out before it is replaced, so the new one can still pass other
  // owners on to it.
  auto inner = s.prune_action_results;
  s.prune_action_results = [&](const stdfs::path& d, const base::Uuid& owner, const auto& r, const auto& a) -> Status {
    // The refusal returns before the recorder is reached, so b never shows up in the recorded
    // prunes and the count below stays at one, for a.
    if (base::to_string(owner) == owner2) return fail("ACTION_STORAGE_UNAVAILABLE");
    return inner(d, owner, r, a);
  };
  // The deferral is looked for on stderr, not among the recorded diagnostics.
  testing::internal::CaptureStderr();
  process_cleanup_queue(s, {});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Session cleanup deferred: ACTION_STORAGE_UNAVAILABLE"),
            std::string::npos);
  auto left = read_cleanup_queue(services(), queue());
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "b");
  EXPECT_EQ(recorded_->prunes.size(), 1u);  // "x" is no UUID: no pruning for c
  // Every entry failing: the file is not rewritten.
  auto stamp = stdfs::last_write_time(queue());
  // This capture only keeps the expected deferral message out of the test output; its text is not
  // looked at.
  testing::internal::CaptureStderr();
  process_cleanup_queue(s, {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(stdfs::last_write_time(queue()), stamp);
  // An entry whose session is back in the state completes without touching anything.
  recorded_->prunes.clear();
  // The hook still refuses the owner of b, so the entry can only complete because pruning is not
  // attempted for a session that exists again. With the last entry gone the file goes too.
  process_cleanup_queue(s, {session("b")});
  EXPECT_FALSE(stdfs::exists(queue()));
  EXPECT_TRUE(recorded_->prunes.empty());
  // An absent queue is not created; "[]" is removed.
  process_cleanup_queue(s, {});
  EXPECT_FALSE(stdfs::exists(queue()));
  write_plain(queue(), "[]");
  process_cleanup_queue(s, {});
  EXPECT_FALSE(stdfs::exists(queue()));
}

// The kept cloud-action results belong to code above the store, which installs their pruning at
// start-up: the default services prune through whichever is installed, and without one a deleted
// session of an account stays queued instead of leaving its results behind.
TEST_F(CleanupQueueTest, TheDefaultPruningUsesTheInstalledOneAndWaitsWithoutIt) {
  // A failed ASSERT leaves the test body at once, so the reset sits in a destructor. The installed
  // function is shared by all default services and would otherwise reach later tests.
  struct Uninstall {
    ~Uninstall() { install_action_result_pruning({}); }
  } uninstall;
  const std::string owner = "11111111-1111-4111-8111-111111111111";
  const std::string action = "22222222-2222-4222-8222-222222222222";
  StoredSession entry = session("a");
  entry.owner_user_id = owner;
  entry.cloud_action_ids = {action};
  ASSERT_TRUE(write_cleanup_queue(services(), queue(), {entry}));
  auto dir = dir_;
  // The default services are used directly because services() puts a recorder in place of the very
  // pruning under test. Both point at the same directory, so the queue written above is the one
  // processed.
  const SessionsServices s = default_sessions_services([dir]() -> Result<stdfs::path> { return dir; });

  install_action_result_pruning({});
  testing::internal::CaptureStderr();
  process_cleanup_queue(s, {});
  EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string(kNoActionResultPruning)), std::string::npos);
  auto left = read_cleanup_queue(services(), queue());
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "a");

  std::vector<std::string> pruned;
  // The services were built before this installation, yet the next run uses it: the default hook
  // looks up the installed function when it is called, not when the services are made.
  install_action_result_pruning([&](const stdfs::path& d, const base::Uuid& o, const std::vector<base::Uuid>&,
                                    const std::vector<base::Uuid>& actions) -> Status {
    pruned.push_back(d.string() + " " + base::to_string(o) + " " + (actions.empty() ? "" : base::to_string(actions[0])));
    return {};
  });
  process_cleanup_queue(s, {});
  EXPECT_EQ(pruned, std::vector<std::string>{dir_.string() + " " + owner + " " + action});
  EXPECT_FALSE(stdfs::exists(queue()));
}

TEST(CleanupListenCaptures, OnlyListenCapturesWithSomethingToFind) {
  StoredSession s = session("s");
  s.context_id = "p";
  // Kinds, durations and timestamps belong together by index. Only index 2 counts: 0 and 4 are no
  // Listen captures, and 1 and 3 have no duration. Their "bad" timestamps prove that skipped
  // captures are not parsed.
  s.capture_session_kinds = {"capture", "listen", "listen_demo", "listen", ""};
  s.capture_session_durations_ms = {std::uint64_t{1}, std::nullopt, std::uint64_t{7}, std::nullopt, std::uint64_t{1}};
  s.capture_session_timestamps = {"bad", "bad", "2026-01-01T00:00:00+01:00", "bad", "bad"};
  auto refs = collect_audio_session_timestamps(s);
  ASSERT_TRUE(refs) << refs.error();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].duration_ms, 7u);
  EXPECT_EQ((*refs)[0].context_id, "p");
  // Midnight at +01:00 is 23:00 UTC of the day before: 1767225600 - 3600 = 1767222000.
  EXPECT_EQ((*refs)[0].started_at.seconds, 1767222000);
  // With a duration, index 1 now counts, and its unreadable timestamp fails the whole call instead
  // of being skipped.
  s.capture_session_durations_ms[1] = 3;
  EXPECT_EQ(collect_audio_session_timestamps(s).error(), "Invalid audio session timestamp");
  // Only index 0 keeps a timestamp, so the Listen capture at index 1 has none to read.
  s.capture_session_timestamps.resize(1);
  EXPECT_EQ(collect_audio_session_timestamps(s).error(), "Missing audio session timestamp");
}

}  // namespace
}  // namespace tolvek::store::test
