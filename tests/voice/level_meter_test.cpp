// The level meter with a recording emitter and ticks given by hand: events while sound lasts, one
// zero when it stops, none in silence, the loudest level between two ticks, and its end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "voice/level_meter.hpp"

namespace tolvek::voice {
namespace {

// The meter emits from a runtime thread while the test reads from its own, so both sides take the
// mutex and levels() hands out a copy.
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
  // Each call counts in asked_ that the meter is back for another tick, then suspends until tick()
  // sends one. The inner block frees the mutex before the suspension; held across it, the mutex
  // would block tick(). The closure points at this object, which must outlive the meter's use of
  // it.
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
  bool tick() {
    std::unique_lock lock(mutex_);
    // The count is read before the tick is sent. Read afterwards, it could already include the
    // meter's return, and the wait would run its 20 seconds and fail.
    const auto before = asked_;
    lock.unlock();
    tx_->try_send(1);
    lock.lock();
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_ > before; });
  }
  bool started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_ > 0; });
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
    // Waiting for the first request gives tick() its baseline: without it, the meter's first
    // arrival could pass for a tick already dealt with.
    EXPECT_TRUE(hand_.started());
  }
  void sound(double level) {
    // `level` is a share of full scale and must stay below 1 to fit 16 bits: 0.6 gives 19660,
    // which reads back as 0.59998, hence the tolerance of 1e-3 in the checks.
    const auto v = static_cast<std::int16_t>(level * 32768);
    base::Bytes pcm;
    for (int i = 0; i < 16; ++i) pcm.insert(pcm.end(), {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)});
    enqueue_captured_packet(link_.first, CapturedPacket{pcm, 1, 1, 16000, AudioSource::system});
    // The meter is given only the link's state, so the packets themselves are thrown away here to
    // keep the queue from filling.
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

TEST_F(LevelMeterTest, SilenceSendsNothingSoundSendsItsPeakAndItsEndOneZero) {
  ASSERT_TRUE(hand_.tick());
  ASSERT_TRUE(hand_.tick());
  EXPECT_TRUE(recorder_->levels().empty());

  // Two sounds before one tick give only the louder, 0.6. The 0.3 after it shows that the peak
  // starts afresh at each tick. Of the two quiet ticks that follow, the first sends the zero and
  // the second nothing, which makes three events.
  sound(0.2);
  sound(0.6);
  ASSERT_TRUE(hand_.tick());
  sound(0.3);
  ASSERT_TRUE(hand_.tick());
  ASSERT_TRUE(hand_.tick());
  ASSERT_TRUE(hand_.tick());
  const auto levels = recorder_->levels();
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], 0.6f, 1e-3);
  EXPECT_NEAR(levels[1], 0.3f, 1e-3);
  EXPECT_EQ(levels[2], 0.0f);
  EXPECT_EQ(recorder_->events[0].first, "session-1");
  stop_.first.send(true);
  EXPECT_TRUE(meter_->blocking_join().has_value());
}

// The sender is moved into a local that dies at the end of its block, so the channel closes
// without `true` ever being sent.
TEST_F(LevelMeterTest, TheMeterEndsWhenItsStopSignalGoes) {
  ASSERT_TRUE(hand_.tick());
  { auto gone = std::move(stop_.first); }
  EXPECT_TRUE(meter_->blocking_join().has_value());
}

}  // namespace
}  // namespace tolvek::voice
