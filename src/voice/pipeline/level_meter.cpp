#include "voice/pipeline/level_meter.hpp"

#include <boost/json.hpp>

#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace tolvek::voice {
namespace {

class MainWindowEmitter final : public AudioLevelEmitter {
 public:
  explicit MainWindowEmitter(std::shared_ptr<desktop::App> app) : app_(std::move(app)) {}
  void emit_level(std::string_view session_id, float level) override {
    try {
      app_->emit_to("main", kAudioLevelEvent,
                    boost::json::object{{"sessionId", session_id}, {"level", static_cast<double>(level)}});
    } catch (...) {
      // No main window, or one that cannot take events: the next tick tries again.
    }
  }

 private:
  std::shared_ptr<desktop::App> app_;
};

}  // namespace

std::shared_ptr<AudioLevelEmitter> main_window_level_emitter(std::shared_ptr<desktop::App> app) {
  return std::make_shared<MainWindowEmitter>(std::move(app));
}

LevelTicker level_ticker() {
  auto interval = std::make_shared<runtime::Interval>(kLevelPeriod);
  return [interval]() -> boost::asio::awaitable<void> { co_await interval->tick(); };
}

namespace {

enum class Woken { sound, stop_changed, stop_gone };

// Sleeps until a packet with sound has come or the stop signal changed, unless the level already
// holds sound.
boost::asio::awaitable<Woken> sound_or_stop(CaptureLinkState& level, runtime::WatchReceiver<bool>& stop) {
  // Sequentially consistent with the capture's raising of the level and its look at meter_asleep:
  // either this look sees its sound or the capture sees the meter asleep and wakes it.
  level.meter_asleep.store(true, std::memory_order_seq_cst);
  if (level.level.load(std::memory_order_seq_cst) != 0) {
    level.meter_asleep.store(false, std::memory_order_relaxed);
    co_return Woken::sound;
  }
  auto woke = co_await runtime::select(level.sound_began.notified(), stop.changed_unless_cancelled());
  level.meter_asleep.store(false, std::memory_order_relaxed);
  if (woke.index() == 0) co_return Woken::sound;
  co_return std::get<1>(woke) == std::optional<bool>(false) ? Woken::stop_gone : Woken::stop_changed;
}

}  // namespace

boost::asio::awaitable<void> run_audio_level_meter(std::shared_ptr<AudioLevelEmitter> emitter, std::string session_id,
                                                   std::shared_ptr<CaptureLinkState> level,
                                                   runtime::WatchReceiver<bool> stop, LevelTicker ticker) {
  bool last_zero = true;
  for (;;) {
    if (stop.borrow_and_update()) co_return;
    if (last_zero) {
      // Silent since the last look: no tick until sound comes.
      const Woken woken = co_await sound_or_stop(*level, stop);
      if (woken == Woken::stop_gone) co_return;  // the publisher has gone
      if (woken == Woken::stop_changed) continue;
    }
    // The stop wait loses to the tick 30 times a second: it must not throw when it is cancelled.
    auto woke = co_await runtime::select(ticker(), stop.changed_unless_cancelled());
    if (woke.index() == 1) {
      if (std::get<1>(woke) == std::optional<bool>(false)) co_return;  // the publisher has gone
      continue;
    }
    const float taken = take_capture_level(*level);
    const bool zero = taken == 0.0f;
    if (zero && last_zero) continue;
    last_zero = zero;
    emitter->emit_level(session_id, taken);
  }
}

}  // namespace tolvek::voice
