// The sessions store deletes a stored session's transcripts through the installed transcript
// deletion: the session's own go, another session's stay, and a running Listen session's transcript
// keeps its stored session queued.
#include <gtest/gtest.h>

#include "store/sessions/cleanup_queue.hpp"
#include "store/sessions/sessions_store.hpp"
#include "transcript_fixture.hpp"
#include "voice/coordinator/transcript_deletion_hooks.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::voice::test {
namespace {

const base::Uuid kOther = uuid("7c9e6679-7425-40de-944b-e07fc1f90ae7");

class DeletionWiring : public TranscriptTest {
 protected:
  DeletionWiring() { install_transcript_deletion_hooks(); }
  ~DeletionWiring() override {
    store::install_transcript_deletion({});
    install_listen_hold({});
  }

  // A stored session of the owner with one Listen capture, recorded as `recording`.
  static records::StoredSession stored(std::string id, const base::Uuid& recording) {
    records::StoredSession s;
    s.id = std::move(id);
    s.owner_user_id = base::to_string(kOwner);
    s.context_id = "project-1";
    s.capture_session_kinds = {"listen"};
    s.capture_session_timestamps = {"2023-11-14T22:13:20Z"};
    s.capture_session_durations_ms = {std::uint64_t{60'000}};
    s.capture_session_recording_ids = {records::RecordingIds{recording}};
    return s;
  }

  // The default services, with the transcripts' deletion as installed; the kept cloud-action
  // results are another neighbour's and have nothing to prune here.
  store::SessionsServices services() const {
    auto s = store::default_sessions_services([d = data_]() -> Result<stdfs::path> { return d; });
    s.prune_action_results = [](const stdfs::path&, const base::Uuid&, const std::vector<base::Uuid>&,
                                const std::vector<base::Uuid>&) { return Status{}; };
    return s;
  }
  std::size_t queued() const {
    auto queue = store::read_cleanup_queue(services(), data_ / "sessions-cleanup.json");
    return queue ? queue->size() : 99;
  }
};

TEST_F(DeletionWiring, ADeletedSessionsTranscriptGoesAndAnothersStays) {
  auto deleted = open(kSession);
  auto kept = open(kOther);
  ASSERT_TRUE(deleted && kept);
  ASSERT_TRUE(append(*deleted, "a turn of the deleted session"));
  ASSERT_TRUE(append(*kept, "a turn of the kept one"));

  ASSERT_TRUE(store::write_cleanup_queue(services(), data_ / "sessions-cleanup.json", {stored("gone", kSession)}));
  store::process_cleanup_queue(services(), {});
  EXPECT_FALSE(stdfs::exists(deleted->path()));
  EXPECT_TRUE(stdfs::exists(kept->path()));
  EXPECT_EQ(queued(), 0u);
}

TEST_F(DeletionWiring, TheRunningSessionsTranscriptKeepsItsSessionQueued) {
  auto running = open(kSession);
  ASSERT_TRUE(running);
  install_listen_hold([] { return Result<ListenHold>(ListenHold{{}, kSession}); });
  // The check before a deletion refuses, naming why.
  const store::SessionsServices s = services();
  const auto refs = store::collect_audio_session_timestamps(stored("busy", kSession)).value();
  EXPECT_EQ(s.transcripts(refs, base::to_string(kOwner), false).error(), kStopListenFirst);

  ASSERT_TRUE(store::write_cleanup_queue(s, data_ / "sessions-cleanup.json", {stored("busy", kSession)}));
  testing::internal::CaptureStderr();
  store::process_cleanup_queue(s, {});
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stdfs::exists(running->path()));
  EXPECT_EQ(queued(), 1u);

  // Once Listen has stopped, the next clean-up takes it.
  install_listen_hold({});
  store::process_cleanup_queue(s, {});
  EXPECT_FALSE(stdfs::exists(running->path()));
  EXPECT_EQ(queued(), 0u);
}

}  // namespace
}  // namespace tolvek::voice::test
