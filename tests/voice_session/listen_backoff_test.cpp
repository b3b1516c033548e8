// The retries of a Listen session's requests on a test clock: the pause sequence, the budget of
// service failures, network failures without a budget, the attempt limit, and cancellation by the
// stop flag at every point.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fake_listen_clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_backoff.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using test::FakeListenClock;

constexpr const char* kHang = "hang";  // the attempt never answers

// The retry loop runs on the runtime's worker threads while the test thread looks on, so the
// attempt counters sit behind a mutex and the failure count is atomic.
class Backoff : public testing::Test {
 protected:
  // Each attempt answers the next scripted outcome ("" for a lease); the last one repeats.
  LeaseAttempt script(std::vector<std::string> outcomes) {
    // The attempt keeps a pointer to the fixture and its own copy of the list, so a task started
    // with it must end before the fixture goes.
    return [this, outcomes]() -> boost::asio::awaitable<Result<records::Lease>> {
      std::string outcome;
      {
        std::lock_guard lock(mutex_);
        // The index stops at the last entry: with one outcome, attempts 0, 1 and 2 all read entry
        // 0. The list must not be empty, as size() - 1 would wrap around.
        outcome = outcomes[std::min(attempts_, outcomes.size() - 1)];
        ++attempts_;
        attempt_times_.push_back(clock_->now_ns());
      }
      // The fixture never signals never_, so a hanging attempt ends only when the retry loop
      // abandons it. The lock is already released here, so attempts() can still be read meanwhile.
      if (outcome == kHang) co_await never_.notified();
      if (outcome.empty()) {
        records::Lease lease;
        lease.control_seq = 42;
        co_return lease;
      }
      co_return fail(outcome);
    };
  }
  std::size_t attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  runtime::Task<Result<records::Lease>> start(nanoseconds budget, LeaseAttempt attempt) {
    return runtime::spawn(runtime_, retry_with_backoff(budget, std::move(attempt), stop_rx_, clock_,
                                                       [this] { network_failures_.fetch_add(1); }));
  }
  Result<records::Lease> run(nanoseconds budget, std::vector<std::string> outcomes) {
    // Two results are nested: the outer one tells whether the task itself finished, the inner one
    // is what the retry returned.
    auto ended = start(budget, script(std::move(outcomes))).blocking_join();
    if (!ended) return fail("task: " + ended.error());
    return std::move(*ended);
  }
  std::vector<nanoseconds> pauses() { return clock_->slept(SleepKind::pause); }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  std::shared_ptr<FakeListenClock> clock_ = std::make_shared<FakeListenClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  runtime::WatchSender<bool>& stop_tx_ = stop_.first;
  // Made from stop_, so it must stay declared after it. Each start hands the retry a copy of this
  // receiver.
  runtime::WatchReceiver<bool> stop_rx_ = stop_.first.subscribe();
  runtime::Notify never_;
  std::mutex mutex_;
  std::size_t attempts_ = 0;
  std::vector<std::uint64_t> attempt_times_;
  std::atomic<int> network_failures_{0};
};

TEST_F(Backoff, ServiceFailuresArePausedWithinTheBudgetCountedFromTheFirst) {
  clock_->set_auto_advance_pauses(true);
  EXPECT_EQ(run(10s, {"RATE_LIMITED"}).error(), "RATE_LIMITED");
  // The pauses double until the budget cuts them: 1 + 2 + 4 leaves 3 of the 10 seconds, so the
  // fourth pause is 3 s instead of 8. The fifth failure finds the budget spent and is returned.
  EXPECT_EQ(pauses(), (std::vector<nanoseconds>{1s, 2s, 4s, 3s}));
  EXPECT_EQ(attempts(), 5u);
  EXPECT_EQ(network_failures_.load(), 0);
}

TEST_F(Backoff, NetworkFailuresAdvanceThePauseButNotTheBudget) {
  clock_->set_auto_advance_pauses(true);
  EXPECT_EQ(run(10s, {"NETWORK_UNAVAILABLE", "NETWORK_UNAVAILABLE", "SERVICE_UNAVAILABLE", "PLATFORM_UNAVAILABLE",
                      "AUTH_REQUIRED"})
                .error(),
            "AUTH_REQUIRED");
  // The budget starts at the third attempt, the first service failure. Its 4 s pause leaves 6 of
  // 10 seconds, which cuts the next pause from 8 s to 6; the 3 s spent on network failures are not
  // charged.
  EXPECT_EQ(pauses(), (std::vector<nanoseconds>{1s, 2s, 4s, 6s}));
  EXPECT_EQ(network_failures_.load(), 2);
}

TEST_F(Backoff, OtherOutcomesEndAtOnce) {
  clock_->set_auto_advance_pauses(true);
  // Codes that merely resemble a retryable one, by prefix, suffix or letter case, must not be
  // retried.
  for (const std::string code : {"PROVIDER_RATE_LIMITED", "AUTH_REQUIRED", "INVALID_SESSION", "RATE_LIMITED_X",
                                 "rate_limited"}) {
    attempts_ = 0;
    EXPECT_EQ(run(10s, {code}).error(), code);
    EXPECT_EQ(attempts(), 1u) << code;
  }
  EXPECT_TRUE(pauses().empty());
  // A spent budget returns the first service failure without a pause.
  EXPECT_EQ(run(0s, {"PLATFORM_UNAVAILABLE"}).error(), "PLATFORM_UNAVAILABLE");
  EXPECT_TRUE(pauses().empty());
  auto lease = run(10s, {"NETWORK_UNAVAILABLE", "RATE_LIMITED", ""});
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(lease->control_seq, 42u);
}

TEST_F(Backoff, AnUnansweredAttemptTimesOutAsANetworkFailureAndRetriesUntilStopped) {
  auto task = start(10s, script({kHang}));
  // Each round is a 10 s attempt limit followed by a pause that doubles up to a cap of 10 s. The
  // clock moves only once the expected sleep is seen, which ties each step to one sleep. Six
  // rounds far outlast the 10 s budget, yet the seventh attempt still starts.
  for (nanoseconds pause : {1s, 2s, 4s, 8s, 10s, 10s}) {
    ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::limit, 10s));
    clock_->advance(10s);
    ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::pause, pause)) << pause.count();
    clock_->advance(pause);
  }
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::limit, 10s));
  EXPECT_EQ(attempts(), 7u);
  EXPECT_EQ(network_failures_.load(), 6);
  stop_tx_.send(true);
  EXPECT_EQ(task.blocking_join().value().error(), kActionCancelled);
}

TEST_F(Backoff, TheStopFlagCancelsBeforeDuringAndBetweenAttempts) {
  stop_tx_.send(true);
  // Marks the change as seen, so the run is cancelled by the flag's value and not by a pending
  // change. No attempt may be made then.
  stop_rx_.borrow_and_update();
  EXPECT_EQ(run(10s, {""}).error(), kActionCancelled);
  EXPECT_EQ(attempts(), 0u);
  stop_tx_.send(false);
  // Without this the next task would start with an unseen change and could be cancelled before it
  // reaches its pause.
  stop_rx_.borrow_and_update();

  // During a pause: any change cancels, whatever its value.
  auto paused = start(10s, script({"RATE_LIMITED"}));
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::pause, 1s));
  stop_tx_.send(false);
  EXPECT_EQ(paused.blocking_join().value().error(), kActionCancelled);
  stop_rx_.borrow_and_update();

  // During an attempt.
  auto hanging = start(10s, script({kHang}));
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::limit, 10s));
  stop_tx_.send(true);
  EXPECT_EQ(hanging.blocking_join().value().error(), kActionCancelled);
}

TEST(BackoffWait, WaitsTheDelayOrEndsWhenTheFlagChangesOrItsSenderGoes) {
  runtime::Runtime runtime{runtime::RuntimeOptions{2, 1}};
  auto clock = std::make_shared<FakeListenClock>();
  auto wait = [&](nanoseconds delay, runtime::WatchReceiver<bool> stop) {
    // The clock is passed by reference, so it has to outlive the wait; each wait is joined before
    // the test returns.
    return runtime::spawn(runtime, wait_backoff_or_cancel(delay, std::move(stop), *clock));
  };
  auto [tx, rx] = runtime::make_watch(false);
  EXPECT_TRUE(wait(0s, rx).blocking_join().value());

  auto timed = wait(10s, rx);
  ASSERT_TRUE(clock->wait_for_sleep(SleepKind::pause, 10s));
  clock->advance(10s);
  EXPECT_TRUE(timed.blocking_join().value());

  auto raised = wait(10s, rx);
  ASSERT_TRUE(clock->wait_for_sleep(SleepKind::pause, 10s));
  // Only 2 of the 10 seconds pass, so the wait can't have ended by itself before the flag is
  // raised.
  clock->advance(2s);
  tx.send(true);
  EXPECT_EQ(raised.blocking_join().value().error(), kActionCancelled);
  EXPECT_EQ(wait(0s, rx).blocking_join().value().error(), kActionCancelled);  // already true

  auto [tx2, rx2] = runtime::make_watch(false);
  auto orphaned = wait(10s, rx2);
  ASSERT_TRUE(clock->wait_for_sleep(SleepKind::pause, 10s));
  { auto gone = std::move(tx2); }
  // The moved sender was destroyed at the end of its block. With nobody left to raise the flag,
  // the wait ends as cancelled and does not sit out its delay.
  EXPECT_EQ(orphaned.blocking_join().value().error(), kActionCancelled);
}

}  // namespace
}  // namespace tolvek::voice
