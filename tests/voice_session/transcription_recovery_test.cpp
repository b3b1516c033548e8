// The wait a failed transcription makes for its session before the decoder thread sees the retryable
// error: what it does to the lease first, and which change of the session ends it, on a clock that
// moves only when the test moves it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fake_listen_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "voice/session/cloud_transcription.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/pipeline/transcription_codes.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;

// Runs the recovery wait as a task on a real runtime while the test thread plays the rest of the
// session: it sends lease renewals, marks the lease lost or back, raises the stop flag and moves
// the fake clock. The state is shared between both sides, so each test first waits until the task
// is parked and only then changes something. Real time serves only to poll for a result.
class TranscriptionRecovery : public testing::Test {
 protected:
  TranscriptionRecovery() {
    // A deadline other than zero lets the tests tell a wait that cleared the lease from one that
    // left it alone.
    lease_clock_->deadline.store(5'000'000'000'000);
    state_ = std::make_shared<ListenSharedState>(records::Lease{}, "/nonexistent/listen-session.json", lease_clock_,
                                                 stop_.first.subscribe(), end_.first.subscribe(), base::Uuid{}, base::Uuid{}, clock_);
  }

  // Starts the wait for `code` and returns once it waits on its 10 s limit.
  runtime::Task<bool> start_wait(std::string code) {
    // The lambda captures nothing and takes its inputs by value. Parameters are kept in the
    // coroutine's frame, while captures would sit in the lambda object, which is gone once
    // start_wait returns and the task is still running.
    auto body = [](std::shared_ptr<ListenSharedState> state, std::string c,
                   runtime::WatchReceiver<bool> stop) -> boost::asio::awaitable<bool> {
      auto waiting = transcription_recovery_wait(*state, c, std::move(stop));
      co_await std::move(waiting);
      co_return true;
    };
    auto task = runtime::spawn(runtime_, body(state_, std::move(code), stop_.first.subscribe()));
    // Without this a test could send its change before the wait had begun, and the wait would then
    // miss it or take it for the starting state.
    EXPECT_TRUE(clock_->wait_for_sleep(SleepKind::limit, kTranscriptionRecoveryLimit));
    return task;
  }
  // A heartbeat task's wait for its wake-up; finished once the session woke it.
  runtime::Task<bool> heartbeat_waiting() {
    auto body = [](std::shared_ptr<ListenSharedState> state) -> boost::asio::awaitable<bool> {
      co_await state->worker_wake.notified();
      co_return true;
    };
    auto task = runtime::spawn(runtime_, body(state_));
    // The wake-up must find a task already waiting, so the helper returns only when exactly one is
    // registered. A waiter left over from an earlier round would make the count 2 and fail here.
    EXPECT_TRUE(ends_within([&] { return state_->worker_wake.waiting() == 1; }));
    return task;
  }
  // The limit is real time and matters only when a test fails; a condition that holds returns
  // within about one 2 ms step.
  static bool ends_within(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  static bool ended(runtime::Task<bool>& task) { return ends_within([&] { return task.finished(); }); }
  // Sends the old count plus one, so each renewal is a new value to the waiting side.
  void renew() { state_->lease_renewals.send(state_->lease_renewals.borrow() + 1); }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  std::shared_ptr<test::FakeListenClock> clock_ = std::make_shared<test::FakeListenClock>();
  std::shared_ptr<LeaseClock> lease_clock_ = std::make_shared<LeaseClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> end_ = runtime::make_watch(false);
  std::shared_ptr<ListenSharedState> state_;
};

// With the lease still held, a network failure leaves the deadline untouched and wakes the
// heartbeat, whose next renewal is the sign that the connection works again.
TEST_F(TranscriptionRecovery, ANetworkFailureWakesTheHeartbeatAndEndsAtTheNextRenewal) {
  renew();  // applied before the wait began: it must not count
  auto heartbeat = heartbeat_waiting();
  auto waiting = start_wait(std::string(kNetworkUnavailable));
  EXPECT_TRUE(ended(heartbeat));
  EXPECT_FALSE(state_->lease_lost.borrow());
  EXPECT_NE(lease_clock_->deadline.load(), 0u);
  EXPECT_FALSE(waiting.finished());
  renew();
  EXPECT_TRUE(ended(waiting));
}

TEST_F(TranscriptionRecovery, ALostLeaseWaitsForTheLeaseToComeBackNotForARenewal) {
  struct Case {
    const char* name;
    std::string code;
    bool lost_before;
  };
  const Case cases[] = {
      {"a lease error", std::string(kListenLeaseRequired), false},
      {"a network error while the lease is lost", std::string(kNetworkUnavailable), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the starting state of the round: in the second case the lease is already gone, while in
    // the first the lease error itself must mark it lost.
    state_->lease_lost.send(c.lost_before);
    // The round before left the deadline at 0, which would make the check below pass without the
    // wait doing anything.
    lease_clock_->deadline.store(5'000'000'000'000);
    auto heartbeat = heartbeat_waiting();
    auto waiting = start_wait(c.code);
    EXPECT_TRUE(state_->lease_lost.borrow());
    EXPECT_EQ(lease_clock_->deadline.load(), 0u);
    // A renewal alone must not end this wait; only lease_lost going back to false does.
    renew();
    EXPECT_FALSE(waiting.finished());
    state_->lease_lost.send(false);
    EXPECT_TRUE(ended(waiting));
    // The session's own heartbeat brings the lease back: this wait does not wake it.
    EXPECT_FALSE(heartbeat.finished());
    // Woken by hand so that no waiter remains for the next round's count.
    state_->worker_wake.notify_one();
    EXPECT_TRUE(ended(heartbeat));
  }
}

// The condition is not fixed at the start: this wait began as one for a renewal, but once the
// lease is lost the renewal no longer ends it.
TEST_F(TranscriptionRecovery, ALeaseLostDuringTheWaitGoesOnUntilItComesBack) {
  auto waiting = start_wait(std::string(kNetworkUnavailable));
  state_->lease_lost.send(true);
  renew();
  EXPECT_FALSE(waiting.finished());
  state_->lease_lost.send(false);
  EXPECT_TRUE(ended(waiting));
}

TEST_F(TranscriptionRecovery, AStopOrTheTenSecondLimitEndsTheWait) {
  for (const auto& code : {std::string(kNetworkUnavailable), std::string(kListenLeaseRequired)}) {
    SCOPED_TRACE(code);
    state_->lease_lost.send(false);
    auto stopped = start_wait(code);
    stop_.first.send(true);
    EXPECT_TRUE(ended(stopped));
    // The flag must be lowered again, or the next wait would start with the stop already raised.
    stop_.first.send(false);

    // The lease error marks the lease as lost, so it is reset to give the timed wait the same
    // start as the stopped one.
    state_->lease_lost.send(false);
    auto timed_out = start_wait(code);
    // 9 s is still inside the limit; one more second reaches exactly 10 s and ends the wait, with
    // no stop, renewal or returned lease.
    clock_->advance(9s);
    EXPECT_FALSE(timed_out.finished());
    clock_->advance(1s);
    EXPECT_TRUE(ended(timed_out));
  }
}

}  // namespace
}  // namespace tolvek::voice
