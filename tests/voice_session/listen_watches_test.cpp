// The session's side watches on a settable clock, against the real store: 600 s of silence ends the
// session with the reason "silence" (one audible packet starts the 600 s again), the session limit
// fails it with its code, and a stop ends either quietly.
#include <gtest/gtest.h>

#include "listen_run_fixture.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_watches.hpp"

namespace tolvek::voice::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSession = "5b0c9d8e-1f2a-4b3c-8d4e-5f6a7b8c9d0e";

class ListenWatches : public ListenRun {
 protected:
  // A running record in the store as the start leaves it; the test keeps the stop flag's receiver.
  runtime::WatchReceiver<bool> put_running() {
    auto [stop_tx, stop_rx] = runtime::make_watch(false);
    auto [finish_tx, finish_rx] = runtime::make_watch(false);
    auto slot = std::make_shared<CaptureSlot>();
    RunningListenSession running{kSession, std::nullopt, slot, std::move(stop_tx), std::move(finish_tx),
                                 nullptr,  std::nullopt, false};
    EXPECT_TRUE(with_state([&running](VoiceState& s) {
      s.status.phase = std::string(kPhaseListening);
      s.status.session_id = running.id;
      s.status.transcript = "so far";
      s.running.emplace(std::move(running));
    }));
    return std::move(stop_rx);
  }
  runtime::Task<void> spawn(boost::asio::awaitable<void> body) {
    return runtime::spawn_on(app_.workers().executor(), std::move(body));
  }

  std::shared_ptr<FakeListenClock> clock_ = std::make_shared<FakeListenClock>(10'000'000'000'000);  // well past a 30-minute limit
  std::shared_ptr<CaptureLinkState> link_ = std::make_shared<CaptureLinkState>();
};

TEST_F(ListenWatches, SixHundredSecondsOfSilenceEndTheSessionAndASoundStartsThemAgain) {
  auto stop = put_running();
  auto watch = spawn(watch_system_audio_silence(app_, kSession, link_, stop, clock_));
  // Nothing heard and not active yet: it only looks again each second.
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  clock_->advance(3600s);
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  EXPECT_EQ(running_id(), kSession);

  link_->last_sound.store(clock_->now_ns());
  clock_->advance(1s);
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  clock_->advance(598s);
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  link_->last_sound.store(clock_->now_ns());  // one audible packet at 599 s
  clock_->advance(599'500ms);
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 500ms));
  EXPECT_EQ(running_id(), kSession);
  clock_->advance(500ms);
  ASSERT_TRUE(watch.blocking_join());
  EXPECT_FALSE(running_id());
  VoiceStatus status = stored_status();
  EXPECT_EQ(status.phase, "idle");
  EXPECT_EQ(status.stop_reason, "silence");
  EXPECT_EQ(status.transcript, "");
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(text_of(statuses().back(), "stopReason"), "silence");
}

TEST_F(ListenWatches, TheSessionLimitFailsTheSessionWithItsMinutes) {
  auto stop = put_running();
  const std::uint64_t now = clock_->now_ns();
  const LeaseExpiry limit{30, now - std::chrono::nanoseconds(29min + 59'500ms).count(), TimeSpan{30 * 60, 0}};
  auto timer = spawn(run_session_limit_timer(app_, kSession, limit, stop, clock_));
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 500ms));
  EXPECT_EQ(running_id(), kSession);
  clock_->advance(500ms);
  ASSERT_TRUE(timer.blocking_join());
  VoiceStatus status = stored_status();
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.error, "LISTEN_SESSION_LIMIT:30");
  EXPECT_EQ(status.transcript, "so far");
  EXPECT_FALSE(running_id());
}

TEST_F(ListenWatches, AStopEndsBothWatchesWithoutTouchingTheStatus) {
  auto stop = put_running();
  link_->last_sound.store(clock_->now_ns());
  auto silence = spawn(watch_system_audio_silence(app_, kSession, link_, stop, clock_));
  const LeaseExpiry limit{60, clock_->now_ns(), TimeSpan{3600, 0}};
  auto timer = spawn(run_session_limit_timer(app_, kSession, limit, stop, clock_));
  ASSERT_TRUE(clock_->wait_for_sleep(SleepKind::slice, 1s));
  auto stopped = answered("voice_stop");
  EXPECT_EQ(text_of(stopped, "phase"), "idle");
  ASSERT_TRUE(silence.blocking_join());
  ASSERT_TRUE(timer.blocking_join());
  EXPECT_FALSE(stored_status().stop_reason);
  EXPECT_FALSE(stored_status().error);
}

TEST_F(ListenWatches, TheLeaseLostWatchShowsTheErrorAndPutsTheNoticeBack) {
  auto stop = put_running();
  auto [lost_tx, lost_rx] = runtime::make_watch(false);
  auto detection = std::make_shared<runtime::Notify>();
  auto watch = spawn(watch_lease_lost(app_, kSession, stop, lost_rx, detection));
  lost_tx.send(true);
  ASSERT_TRUE(waits_for([&] { return stored_status().error == "NETWORK_UNAVAILABLE"; }));
  lost_tx.send(false);
  ASSERT_TRUE(waits_for([&] { return !stored_status().error; }));
  // The wake-up for question detection was stored for its next wait.
  auto woke = runtime::spawn_on(app_.workers().executor(), detection->notified()).blocking_join();
  EXPECT_TRUE(woke);
  // Another error shown meanwhile is left alone when the lease comes back.
  lost_tx.send(true);
  ASSERT_TRUE(waits_for([&] { return stored_status().error == "NETWORK_UNAVAILABLE"; }));
  ASSERT_TRUE(with_state([](VoiceState& s) { s.status.error = "Audio capture paused"; }));
  lost_tx.send(false);
  ASSERT_TRUE(waits_for([&] { return !stored_status().resume_error_alt; }));
  EXPECT_EQ(stored_status().error, "Audio capture paused");
  answered("voice_stop");
  ASSERT_TRUE(watch.blocking_join());
}

}  // namespace
}  // namespace tolvek::voice::test
