// The voice cloud-action host's pieces: the admission windows, the retries a Listen session rides
// out around its attempts (on a test clock), and one attempt over the real cloud-action files in a
// temporary folder (kept results reused, the pending marker written first and kept for an answer's
// recovery).
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "voice_session/fake_listen_clock.hpp"
#include "runtime/task.hpp"
#include "support/temp_dir.hpp"
#include "voice/coordinator/transcript_store.hpp"
#include "voice/coordinator/voice_cloud_actions.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using records::ActionSnapshot;
using records::ActionStatus;
using std::chrono::nanoseconds;

// Nanoseconds in a second; the window entries and the waits below are plain nanosecond counts.
constexpr std::uint64_t kS = 1'000'000'000;

// The entries are the times at which admissions expire, not the times at which they were made.
TEST(AdmissionWindow, WaitsForTheOldestEntryOnlyWhenTheWindowIsFull) {
  const std::uint64_t now = 1'000 * kS;
  // Entries recorded 30, 20 and 10 s ago expire 30, 40 and 50 s from now.
  std::vector<std::uint64_t> full{now + 30 * kS, now + 40 * kS, now + 50 * kS};
  // Three entries reach the limit of 3, so the wait runs to the first expiry: now + 30 s minus
  // now.
  EXPECT_EQ(admission_wait(full, 3, now), 30 * kS);
  std::vector<std::uint64_t> two{now + 40 * kS, now + 50 * kS};
  EXPECT_EQ(admission_wait(two, 3, now), 0u);
  // An entry whose expiry is now no longer counts, and is dropped.
  std::vector<std::uint64_t> expiring{now, now + 40 * kS, now + 50 * kS};
  EXPECT_EQ(admission_wait(expiring, 3, now), 0u);
  // The vector passed in is itself pruned, so the caller's list shrinks from three entries to two.
  EXPECT_EQ(expiring.size(), 2u);
  std::vector<std::uint64_t> empty;
  // A limit of 0 could never admit anything, so it is an error even when the window is empty.
  EXPECT_EQ(admission_wait(empty, 0, now).error(), "INVALID_RATE_LIMIT");
}

// A session whose lease allows one answer a minute, with one admitted 20 s before it opened.
class SessionWindows : public testing::Test {
 protected:
  // An answer admitted 20'000 ms ago has 40 s left in its one-minute window, which with a limit of
  // 1 is already full. The classification limit of 0 is what the question detection case at the
  // end of the test relies on.
  SessionWindows() {
    records::Lease lease;
    lease.classification_limit = 0;
    lease.auto_answer_limit = 1;
    lease.auto_answer_ages_ms = {20'000};
    session_ = std::make_shared<ListenSharedState>(lease, dir_ / "listen-session.json", std::make_shared<LeaseClock>(),
                                                   stop_.first.subscribe(), end_.first.subscribe(), base::Uuid{},
                                                   base::Uuid{}, clock_);
  }
  // Starts the wait on the runtime and returns at once, so the test can move the clock or send a
  // stop while the wait is pending.
  runtime::Task<Status> await_slot(VoiceWindow window) {
    // The lambda captures nothing and takes its values as parameters, because `body` is gone once
    // await_slot returns. Parameters are copied into the coroutine's frame and live as long as it
    // does; captures would dangle.
    auto body = [](std::shared_ptr<ListenSharedState> session, VoiceWindow w,
                   runtime::WatchReceiver<bool> stop) -> boost::asio::awaitable<Status> {
      auto waiting = await_rate_limit_slot(*session, w, stop);
      co_return co_await std::move(waiting);
    };
    return runtime::spawn(runtime_, body(session_, window, stop_.first.subscribe()));
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  tolvek::test::TempDir dir_{"voice-windows"};
  std::shared_ptr<test::FakeListenClock> clock_ = std::make_shared<test::FakeListenClock>();
  // The session and each wait subscribe to the sender for a receiver of their own, so one send
  // reaches them all.
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> end_ = runtime::make_watch(false);
  std::shared_ptr<ListenSharedState> session_;
};

TEST_F(SessionWindows, AFullWindowWaitsForItsOldestEntryAndAStopEndsTheWait) {
  // The entry from the lease expires 40 s after the opening.
  auto waiting = await_slot(VoiceWindow::answer);
  // The test must see the coroutine asleep before it moves the clock. If the clock moved first,
  // the wait would be worked out from the later time and the expected 40 s pause would not appear.
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::pause, 40s));
  clock_->advance(40s);
  // The clock now stands exactly at the expiry, which already counts as expired, so the slot is
  // free.
  EXPECT_TRUE(waiting.blocking_join().value());
  // One more admission fills the window again for 60 s; a stop ends that wait at once.
  record_rate_limit_admission(*session_, VoiceWindow::answer);
  auto second = await_slot(VoiceWindow::answer);
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::pause, 60s));
  // The clock is not advanced here, so only the stop can end the 60 s wait.
  stop_.first.send(true);
  EXPECT_EQ(second.blocking_join().value().error(), "ACTION_CANCELLED");
  // A lease that allows no detection at all is an error, not a wait.
  stop_.first.send(false);
  // The stop was set back to false first, so that the error comes from the limit of 0 and not from
  // a cancelled wait.
  auto none = await_slot(VoiceWindow::question_detection);
  EXPECT_EQ(none.blocking_join().value().error(), "INVALID_RATE_LIMIT");
}

// Runs the retry loop against a scripted attempt. Pauses on the test clock pass by themselves and
// are recorded, so a test can check the exact back-off without waiting for it.
class VoiceRun : public testing::Test {
 protected:
  // Each attempt answers the next scripted code ("" for a completed snapshot); the last repeats.
  VoiceAttempt script(std::vector<std::string> codes) {
    // `codes` is captured by value, since the script outlives the call that made it.
    return [this, codes]() -> boost::asio::awaitable<Result<ActionSnapshot>> {
      std::string code;
      {
        std::lock_guard lock(mutex_);
        // The index stops at the last code: with one code, attempts 0, 1 and 2 all read entry 0.
        // The list must not be empty, or size() - 1 would wrap around.
        code = codes[std::min(attempts_, codes.size() - 1)];
        ++attempts_;
      }
      if (!code.empty()) co_return fail(code);
      ActionSnapshot snapshot;
      snapshot.status = ActionStatus::completed;
      snapshot.result = "{}";
      co_return snapshot;
    };
  }
  // Without a heartbeat argument the hook stays empty. Tests that script LISTEN_LEASE_REQUIRED
  // pass one, and its status decides whether the run goes on.
  Result<ActionSnapshot> run(std::vector<std::string> codes, std::optional<Status> heartbeat = std::nullopt) {
    VoiceRetryHooks hooks;
    hooks.mark_lease_lost = [this] { ++lease_lost_; };
    if (heartbeat)
      hooks.heartbeat = [this, heartbeat]() -> boost::asio::awaitable<Status> {
        ++heartbeats_;
        co_return *heartbeat;
      };
    auto ended = runtime::block_on(runtime_, run_voice_cloud_action(script(std::move(codes)), stop_rx_, hooks, clock_));
    // There are two layers of result: the outer one says whether the task itself ran, the inner
    // one is the action's outcome. The "task: " prefix keeps a broken task from passing for an
    // action's code.
    if (!ended) return fail("task: " + ended.error());
    return std::move(*ended);
  }
  std::vector<nanoseconds> pauses() { return clock_->slept(SleepKind::pause); }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  // Auto-advance is switched on while the clock is built, before any run can reach a pause and
  // hang on it.
  std::shared_ptr<test::FakeListenClock> clock_ = [] {
    auto clock = std::make_shared<test::FakeListenClock>();
    clock->set_auto_advance_pauses(true);
    return clock;
  }();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  runtime::WatchReceiver<bool> stop_rx_ = stop_.first.subscribe();
  std::mutex mutex_;
  std::size_t attempts_ = 0;
  // Atomic because the hooks count on the runtime's threads while the test thread reads.
  std::atomic<int> lease_lost_{0};
  std::atomic<int> heartbeats_{0};
};

TEST_F(VoiceRun, PlatformUnavailableTwiceThenSuccess) {
  auto ran = run({"PLATFORM_UNAVAILABLE", "PLATFORM_UNAVAILABLE", ""});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, ActionStatus::completed);
  EXPECT_EQ(attempts_, 3u);
  // The pause doubles from 1 s to 2 s, and no pause follows the successful third attempt.
  EXPECT_EQ(pauses(), (std::vector<nanoseconds>{1s, 2s}));
}

TEST_F(VoiceRun, PlatformUnavailableAThirdTimeEndsTheRun) {
  // The single code repeats for each attempt. Two retries are allowed, so the third failure
  // returns its own code without another pause.
  EXPECT_EQ(run({"PLATFORM_UNAVAILABLE"}).error(), "PLATFORM_UNAVAILABLE");
  EXPECT_EQ(attempts_, 3u);
  EXPECT_EQ(pauses(), (std::vector<nanoseconds>{1s, 2s}));
}

TEST_F(VoiceRun, NetworkFailuresShareTheBackOffWithoutEndingAndKeepThePlatformCount) {
  auto ran = run({"NETWORK_UNAVAILABLE", "PLATFORM_UNAVAILABLE", "NETWORK_UNAVAILABLE", "PLATFORM_UNAVAILABLE",
                  "NETWORK_UNAVAILABLE", "NETWORK_UNAVAILABLE", "PLATFORM_UNAVAILABLE"});
  EXPECT_EQ(ran.error(), "PLATFORM_UNAVAILABLE");  // the third one, after two retries
  // Both codes advance one shared back-off: 1, 2, 4 and 8 s, then 10 s where doubling would give
  // 16. The seventh attempt is the third platform failure, which ends the run, so seven attempts
  // make six pauses.
  EXPECT_EQ(pauses(), (std::vector<nanoseconds>{1s, 2s, 4s, 8s, 10s, 10s}));
  // One for each of the four network failures; the three platform failures do not mark the lease
  // lost.
  EXPECT_EQ(lease_lost_.load(), 4);
}

TEST_F(VoiceRun, APendingActionIsPolledEverySecondWithoutAdvancingTheBackOff) {
  auto ran = run({"CLOUD_ACTION_PENDING", "CLOUD_ACTION_PENDING", "CLOUD_ACTION_PENDING", "NETWORK_UNAVAILABLE",
                  "CLOUD_ACTION_PENDING", ""});
  ASSERT_TRUE(ran) << ran.error();
  // The fourth pause belongs to the network failure. It is 1 s, the first back-off step, which
  // shows that the three polls before it did not count; had they counted, it would be 8 s.
  EXPECT_EQ(pauses(), (std::vector<nanoseconds>{1s, 1s, 1s, 1s, 1s}));
  EXPECT_EQ(attempts_, 6u);
}

TEST_F(VoiceRun, ALostLeaseIsRenewedByAHeartbeatAndItsFailureEndsTheRun) {
  ASSERT_TRUE(run({"LISTEN_LEASE_REQUIRED", ""}, Status{}));
  EXPECT_EQ(heartbeats_.load(), 1);
  EXPECT_EQ(lease_lost_.load(), 1);
  // After a successful heartbeat the next attempt follows at once, with no back-off.
  EXPECT_TRUE(pauses().empty());
  // Starts the script over. With the old count of 2 the index would land on the last entry, a
  // success, and the heartbeat would not be reached.
  attempts_ = 0;
  // The run ends with the heartbeat's own code, not with the lease code that led to it.
  EXPECT_EQ(run({"LISTEN_LEASE_REQUIRED", ""}, fail(std::string("AUTH_REQUIRED"))).error(), "AUTH_REQUIRED");
}

TEST_F(VoiceRun, OtherCodesAndAStopEndTheRunAtOnce) {
  EXPECT_EQ(run({"ACCOUNT_CHANGED", ""}).error(), "ACCOUNT_CHANGED");
  // The script's next entry is a success, so a count of 1 shows that this code is not retried.
  EXPECT_EQ(attempts_, 1u);
  // The stop is set before the run begins, so the attempt must not be called even once.
  stop_.first.send(true);
  attempts_ = 0;
  EXPECT_EQ(run({""}).error(), "ACTION_CANCELLED");
  EXPECT_EQ(attempts_, 0u);
}

// Runs one attempt over real files in a temporary folder, with only the platform replaced by a
// lambda. The constructor lays down what the answer's window is built from: the transcript and the
// kept detection result.
class VoiceAttemptFiles : public testing::Test {
 protected:
  VoiceAttemptFiles() {
    files_.fs = &base::posix_file_system();
    files_.data_dir = dir_.path();
    files_.owner = *base::parse_uuid("11111111-2222-4333-8444-555555555555");
    files_.blocking = runtime_.blocking_executor();
    request_.id = *base::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    request_.kind = records::ActionKind::live_answer;
    request_.session_id = *base::parse_uuid("99999999-8888-4777-8666-555555555555");
    // The session's transcript of two turns, and the detection the answer answers, kept.
    auto transcript = runtime::block_on(
        runtime_, open_local_transcript(runtime_, dir_.path(), *request_.session_id, "p", files_.owner, base::UtcTime{}));
    // The outer result is the task's, the inner one is that of opening the transcript; both must
    // hold before the turns are appended.
    EXPECT_TRUE(transcript && *transcript);
    for (const char* text : {"Hello.", "Why is the sky blue?"})
      EXPECT_TRUE(runtime::block_on(runtime_, append_transcript_turn(runtime_, **transcript, TurnInput{text, records::TurnSource::system, 0, 10})));
    records::ActionRequest detection;
    detection.id = *base::parse_uuid("bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    detection.kind = records::ActionKind::question_detection;
    detection.session_id = request_.session_id;
    ActionSnapshot detected;
    detected.id = detection.id;
    detected.status = ActionStatus::completed;
    detected.result = R"({"decision":"answer"})";
    // Kept under the detection's own id, which request_.audio->question names below; this is how
    // the attempt finds it.
    EXPECT_TRUE(cloud_actions::write_local_action_content(*files_.fs, files_.data_dir, files_.owner, detection, detected));
    records::AudioInput audio;
    audio.after_seq = 1;
    audio.through_seq = 2;
    audio.question = records::QuestionReference{detection.id, 0};
    request_.audio = audio;
    recovery_.project_id = "p";
    recovery_.note_title = "Note";
    recovery_.question = "Why?";
  }
  std::filesystem::path marker() const {
    return cloud_actions::pending_marker_path(dir_.path(), files_.owner, request_.id);
  }
  // Runs one attempt with the outcome the test has set. outcome_ and outcome_rejected_ steer the
  // fake platform, and what the platform was given is kept in resumes_, sent_ and
  // marker_before_run_.
  Result<ActionSnapshot> attempt(std::optional<records::VoiceRecovery> recovery) {
    VoicePlatformRun platform = [this](const records::ActionRequest& request, bool resume, StopSignal&, StopSignal&,
                                       const StreamDeltaHandler& on_delta,
                                       bool& rejected) -> boost::asio::awaitable<Result<ActionSnapshot>> {
      // Pushed on each call to the platform, so the size of resumes_ is also the number of calls.
      resumes_.push_back(resume);
      sent_.push_back(request.local_content);
      // Tells the attempt that the platform refused the start, separately from the error code. A
      // failure without this flag leaves open whether the action began.
      rejected = outcome_rejected_;
      // The marker is on disk before the platform hears of the action.
      marker_before_run_ = std::filesystem::exists(marker());
      if (!outcome_.empty()) co_return fail(outcome_);
      on_delta({std::string("{\"answer\":\"x\"}"), false});
      ActionSnapshot snapshot;
      snapshot.id = request.id;
      snapshot.status = ActionStatus::completed;
      snapshot.result = "{\"answer\":\"x\"}";
      co_return snapshot;
    };
    StreamDeltaHandler on_delta = [this](const StreamDelta&) { ++deltas_; };
    // Capturing by reference is fine here, because block_on does not return until the coroutine
    // has finished with these locals.
    auto body = [&]() -> boost::asio::awaitable<Result<ActionSnapshot>> {
      auto attempting = run_voice_action_attempt(files_, request_, recovery, stop_rx_, on_delta, platform);
      co_return co_await std::move(attempting);
    };
    return *runtime::block_on(runtime_, body());
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  tolvek::test::TempDir dir_{"voice-attempt"};
  VoiceActionFiles files_;
  records::ActionRequest request_;
  records::VoiceRecovery recovery_;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  runtime::WatchReceiver<bool> stop_rx_ = stop_.first.subscribe();
  std::string outcome_;
  bool outcome_rejected_ = false;
  std::vector<bool> resumes_;
  std::vector<std::optional<boost::json::value>> sent_;
  bool marker_before_run_ = false;
  int deltas_ = 0;
};

TEST_F(VoiceAttemptFiles, AnAnswerKeptForRecoveryKeepsItsMarkerAndIsReusedWithoutThePlatform) {
  auto first = attempt(recovery_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(marker_before_run_);
  EXPECT_EQ(deltas_, 1);
  // Passing a recovery is what keeps the marker after success; the test below makes the same run
  // without one and the marker goes.
  EXPECT_TRUE(std::filesystem::exists(marker()));
  // Reads the result back from disk, to show that the attempt stored it and did not just return
  // it.
  auto saved = cloud_actions::read_local_action_content(*files_.fs, files_.data_dir, files_.owner, request_.id);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->result, first->result);
  // A second attempt (a retry, or a run after a restart) takes the kept result.
  auto again = attempt(recovery_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result, first->result);
  // Still one call, so the second attempt was served from the kept result.
  EXPECT_EQ(resumes_.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(marker()));
}

TEST_F(VoiceAttemptFiles, WithoutRecoveryTheMarkerGoesOnceTheActionSettles) {
  ASSERT_TRUE(attempt(std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(VoiceAttemptFiles, AFailedRunLeavesTheMarkerAndTheNextAttemptFollowsTheSameAction) {
  outcome_ = "NETWORK_UNAVAILABLE";
  EXPECT_EQ(attempt(std::nullopt).error(), "NETWORK_UNAVAILABLE");
  // The platform may have started the action before the network failed, so the marker must stay
  // for the next attempt to pick it up.
  EXPECT_TRUE(std::filesystem::exists(marker()));
  outcome_.clear();
  ASSERT_TRUE(attempt(std::nullopt));
  // The marker left by the first attempt turns the second into a resume. Once that settles without
  // a recovery, the marker goes.
  EXPECT_EQ(resumes_, (std::vector<bool>{false, true}));
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(VoiceAttemptFiles, AStartThePlatformRefusedTakesItsMarkerSoTheNextAttemptStartsAfresh) {
  outcome_ = "PLATFORM_UNAVAILABLE";
  // This flag is the difference from the network failure above: nothing was started, so there is
  // nothing to resume.
  outcome_rejected_ = true;
  EXPECT_EQ(attempt(recovery_).error(), "PLATFORM_UNAVAILABLE");
  // The marker goes although a recovery was given, since a recovery keeps it only for an action
  // that may exist.
  EXPECT_FALSE(std::filesystem::exists(marker()));
  outcome_.clear();
  outcome_rejected_ = false;
  ASSERT_TRUE(attempt(recovery_));
  // Both calls are fresh starts; a marker left behind would have made the second one true.
  EXPECT_EQ(resumes_, (std::vector<bool>{false, false}));
}

TEST_F(VoiceAttemptFiles, ANewActionIsSentWithItsWindowAndOneStartedBeforeIsOnlyReadBack) {
  outcome_ = "NETWORK_UNAVAILABLE";
  EXPECT_EQ(attempt(recovery_).error(), "NETWORK_UNAVAILABLE");
  outcome_.clear();
  ASSERT_TRUE(attempt(recovery_));
  ASSERT_EQ(sent_.size(), 2u);
  ASSERT_TRUE(sent_[0]);
  const boost::json::value& content = *sent_[0];
  // Both turns are sent although after_seq is 1, so the window also carries the turn before the
  // stretch being answered.
  ASSERT_EQ(content.at("transcript").as_array().size(), 2u);
  EXPECT_EQ(content.at("transcript").as_array()[1].at("text"), "Why is the sky blue?");
  // The detection's result travels as the stored string, not as parsed JSON.
  EXPECT_EQ(content.at("detection").at("result"), R"({"decision":"answer"})");
  EXPECT_FALSE(request_.local_content) << "the caller's request is left as it was";
  EXPECT_FALSE(sent_[1]) << "a resumed action is read back, not sent again";
}

TEST_F(VoiceAttemptFiles, AWindowThatCannotBeBuiltTakesTheMarkerAndIsNeverSent) {
  // Points the question at the answer's own id, under which no result has been kept.
  request_.audio->question = records::QuestionReference{request_.id, 0};  // no detection kept under that id
  EXPECT_EQ(attempt(recovery_).error(), "QUESTION_NOT_AVAILABLE");
  // The platform was not called, so nothing can have started under this id and its marker must not
  // remain.
  EXPECT_TRUE(resumes_.empty());
  EXPECT_FALSE(std::filesystem::exists(marker()));
  request_.session_id = *base::new_uuid_v4();  // a session without a transcript
  // Without this the missing detection could fail the attempt first, and the missing transcript
  // would not be what is tested.
  request_.audio->question.reset();
  auto missing = attempt(recovery_);
  ASSERT_FALSE(missing);
  // Only the start of the message is fixed; the detail after the colon is left open.
  EXPECT_TRUE(missing.error().starts_with("Could not save or read the local transcript: ")) << missing.error();
  EXPECT_TRUE(resumes_.empty());
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

}  // namespace
}  // namespace tolvek::voice
