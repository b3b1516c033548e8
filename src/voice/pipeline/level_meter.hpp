#pragma once
// The live loudness of the captured audio for the workspace's waveform: about every 33 ms the loudest
// packet level since the previous look goes to the main window as `voice-audio-level`, while sound
// lasts; one zero when it stops; nothing while it is silent.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/capture_link.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kAudioLevelEvent = "voice-audio-level";
inline constexpr std::chrono::milliseconds kLevelPeriod{33};

class AudioLevelEmitter {
 public:
  virtual ~AudioLevelEmitter() = default;
  // Failures are the emitter's own business: the meter goes on.
  virtual void emit_level(std::string_view session_id, float level) = 0;
};

// `voice-audio-level` {"sessionId", "level"} to the window labelled "main" only.
std::shared_ptr<AudioLevelEmitter> main_window_level_emitter(std::shared_ptr<desktop::App> app);

// Waits for the next tick; the meter's own is runtime::Interval(kLevelPeriod).
using LevelTicker = std::function<boost::asio::awaitable<void>()>;
LevelTicker level_ticker();

// Runs until `stop` holds true or its publisher is gone.
boost::asio::awaitable<void> run_audio_level_meter(std::shared_ptr<AudioLevelEmitter> emitter, std::string session_id,
                                                   std::shared_ptr<CaptureLinkState> level,
                                                   runtime::WatchReceiver<bool> stop, LevelTicker ticker = level_ticker());

}  // namespace tolvek::voice
