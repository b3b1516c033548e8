#include "voice/level_meter.hpp"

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

boost::asio::awaitable<void> run_audio_level_meter(std::shared_ptr<AudioLevelEmitter> emitter, std::string session_id,
                                                   std::shared_ptr<CaptureLinkState> level,
                                                   runtime::WatchReceiver<bool> stop, LevelTicker ticker) {
  bool last_zero = true;
  for (;;) {
    if (stop.borrow_and_update()) co_return;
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
