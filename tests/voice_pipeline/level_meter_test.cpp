// The level meter with a recording emitter and ticks given by hand: events while sound lasts, one
// zero when it stops, no tick at all in silence (it sleeps until sound comes), the loudest level
// between two ticks, and its end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/level_meter.hpp"

namespace tolvek::voice {
namespace {

struct Recorder final : AudioLevelEmitter {
  std::mutex mutex;
  std::vector<std::pair<std::string, float>> events;
  void emit_level(std::string_view session_id, float level) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(session_id), level);
  }
  std::vector<float> levels() {
    std::lock_guard lock(mutex);
    std::vector<float> out;
    for (const auto& [id, level] : events) out.push_back(level);
    return out;
  }
};

// Ticks on demand; tick() returns once the meter has dealt with it and waits for the next one.
class HandTicker {
 public:
  HandTicker() {
    auto [tx, rx] = runtime::make_unbounded_channel<int>();
    tx_.emplace(std::move(tx));
    rx_ = std::make_shared<runtime::Receiver<int>>(std::move(rx));
  }
  LevelTicker ticker() {
    return [this, rx = rx_]() -> boost::asio::awaitable<void> {
      {
        std::lock_guard lock(mutex_);
        ++asked_;
        changed_.notify_all();
      }
      co_await rx->receive();
    };
  }
  // Gives one tick without waiting for what the meter does with it.
  void give() { tx_->try_send(1); }
  // Gives one tick; true once the meter has asked for the next one.
  bool tick() {
    std::unique_lock lock(mutex_);
    const auto before = asked_;
    lock.unlock();
    tx_->try_send(1);
    lock.lock();
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_ > before; });
  }
  // True once the meter has asked for `n` ticks in all.
  bool asked(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_ >= n; });
  }
  std::uint64_t asked_so_far() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::optional<runtime::Sender<int>> tx_;
  std::shared_ptr<runtime::Receiver<int>> rx_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t asked_ = 0;
};

class LevelMeterTest : public ::testing::Test {
 protected:
  LevelMeterTest() : link_(create_capture_link()), stop_(runtime::make_watch(false)) {
    activate_capture_link(*link_.second.state, 0);
    meter_.emplace(runtime::spawn(runtime_, run_audio_level_meter(recorder_, "session-1", link_.second.state,
                                                                     stop_.second, hand_.ticker())));
    EXPECT_TRUE(asleep());
  }
  // The meter is waiting for sound (no tick asked for) once meter_asleep is up; the flag has no
  // notification of its own, so this looks until a deadline.
  bool asleep() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!link_.second.state->meter_asleep.load()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Gives the tick that finds silence: the meter sends its zero and falls asleep.
  void tick_into_sleep() {
    const auto asked = hand_.asked_so_far();
    hand_.give();
    EXPECT_TRUE(asleep());
    EXPECT_EQ(hand_.asked_so_far(), asked);
  }
  void sound(double level) {
    const auto v = static_cast<std::int16_t>(level * 32768);
    base::Bytes pcm;
    for (int i = 0; i < 16; ++i) pcm.insert(pcm.end(), {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)});
    enqueue_captured_packet(link_.first, CapturedPacket{pcm, 1, 1, 16000, AudioSource::system});
    while (link_.second.packets.try_receive()) {
    }
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  HandTicker hand_;
  std::pair<CaptureSink, CaptureSource> link_;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_;
  std::optional<runtime::Task<void>> meter_;
};

TEST_F(LevelMeterTest, SilenceAsksNoTickSoundWakesItWithItsPeakAndItsEndSendsOneZero) {
  EXPECT_EQ(hand_.asked_so_far(), 0u);
  sound(0.0);  // a packet of silence wakes nothing
  EXPECT_EQ(hand_.asked_so_far(), 0u);
  EXPECT_TRUE(link_.second.state->meter_asleep.load());

  sound(0.2);
  sound(0.6);
  ASSERT_TRUE(hand_.asked(1));
  ASSERT_TRUE(hand_.tick());
  sound(0.3);
  ASSERT_TRUE(hand_.tick());
  // The tick that finds silence sends one zero, and the meter sleeps again instead of ticking.
  tick_into_sleep();
  const auto levels = recorder_->levels();
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], 0.6f, 1e-3);
  EXPECT_NEAR(levels[1], 0.3f, 1e-3);
  EXPECT_EQ(levels[2], 0.0f);
  EXPECT_EQ(recorder_->events[0].first, "session-1");
  const auto asked = hand_.asked_so_far();

  // Sound again: awake at once, the level since it slept sent at the next tick.
  sound(0.5);
  ASSERT_TRUE(hand_.asked(asked + 1));
  ASSERT_TRUE(hand_.tick());
  ASSERT_EQ(recorder_->levels().size(), 4u);
  EXPECT_NEAR(recorder_->levels()[3], 0.5f, 1e-3);

  stop_.first.send(true);
  EXPECT_TRUE(meter_->blocking_join().has_value());
}

TEST_F(LevelMeterTest, TheMeterEndsWhenItsStopSignalGoesWhileItSleeps) {
  { auto gone = std::move(stop_.first); }  // asleep in silence
  EXPECT_TRUE(meter_->blocking_join().has_value());
}

TEST_F(LevelMeterTest, TheMeterEndsOnStopWhileSoundLasts) {
  sound(0.4);
  ASSERT_TRUE(hand_.asked(1));
  stop_.first.send(true);
  EXPECT_TRUE(meter_->blocking_join().has_value());
}

}  // namespace
}  // namespace tolvek::voice
