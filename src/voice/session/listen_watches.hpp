#pragma once
// The tasks that watch a running Listen session from the side and end it when something outside the
// platform protocol goes wrong: the capture watch (runs the speech pipeline with the level meter and
// the silence watch beside it, and fails the session when the pipeline ends unasked), the silence
// watch (600 s without a single audible sample ends the session with the reason "silence"), the
// lease-lost watch (shows "NETWORK_UNAVAILABLE" while the session holds no usable lease), the
// session limit timer.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/capture_link.hpp"
#include "voice/pipeline/level_meter.hpp"
#include "voice/pipeline/listen_clock.hpp"
#include "voice/session/listen_lease.hpp"
#include "voice/pipeline/speech_pipeline.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::chrono::seconds kSilenceLimit{600};
// How long a session that listens hears nothing but silence before its status warns
// "SYSTEM_AUDIO_SILENT": long enough for a call that has not begun yet to make a first sound, short
// enough that someone whose system audio never reaches Tolvek learns it before the first question
// is lost. The page shows the warning once per session, for 12 s.
inline constexpr std::chrono::seconds kSilentStartWarning{8};
inline constexpr std::string_view kCaptureStoppedUnexpectedly = "System audio capture stopped unexpectedly";

// Runs the speech pipeline of a session (system audio or a demo's recording) to its end; unless the session is stopping or
// finishing by then, fails it with the pipeline's error (or kCaptureStoppedUnexpectedly).
struct PipelineWatch {
  desktop::App* app = nullptr;
  std::string session_id;
  std::shared_ptr<CaptureLinkState> link;
  runtime::WatchReceiver<bool> stop;
  runtime::WatchReceiver<bool> finishing;
  std::shared_ptr<ListenClock> clock;
  std::shared_ptr<AudioLevelEmitter> level_emitter;  // none: no level meter
  // The computer's output, not a demo's recording: only then can it be silent for want of access.
  bool system_audio = true;
  // The pipeline itself, run once.
  std::function<boost::asio::awaitable<Status>()> run_pipeline;
};
boost::asio::awaitable<void> watch_speech_pipeline(std::shared_ptr<PipelineWatch> watch);

// Ends the session with "silence" once `link->last_sound` lies kSilenceLimit in the past (0: nothing
// heard and not active yet, which never counts), looking at least once a second; a change of the stop
// flag ends the watch.
boost::asio::awaitable<void> watch_system_audio_silence(desktop::App& app, std::string session_id,
                                                        std::shared_ptr<CaptureLinkState> link,
                                                        runtime::WatchReceiver<bool> stop,
                                                        std::shared_ptr<ListenClock> clock);

// Once the link is active and kSilentStartWarning has passed without an audible sample, sets the
// status warning kSystemAudioSilent (and emits the status), and clears it again with the first
// sound; a change of the stop flag ends the watch (the session's end resets the status).
boost::asio::awaitable<void> watch_silent_system_audio_start(desktop::App& app, std::string session_id,
                                                             std::shared_ptr<CaptureLinkState> link,
                                                             runtime::WatchReceiver<bool> stop,
                                                             std::shared_ptr<ListenClock> clock);

// Shows "NETWORK_UNAVAILABLE" while `lease_lost` is true and puts the error back when it turns false
// (then the detection notifier is signalled). Ends with the stop flag or with the lease's last sender.
boost::asio::awaitable<void> watch_lease_lost(desktop::App& app, std::string session_id,
                                              runtime::WatchReceiver<bool> stop, runtime::WatchReceiver<bool> lease_lost,
                                              std::shared_ptr<runtime::Notify> detection);

// Fails the session with "LISTEN_SESSION_LIMIT:<minutes>" once the limit measured from the lease's
// anchor has passed; looks at least once a second; a change of the stop flag ends it quietly.
boost::asio::awaitable<void> run_session_limit_timer(desktop::App& app, std::string session_id, LeaseExpiry limit,
                                                     runtime::WatchReceiver<bool> stop,
                                                     std::shared_ptr<ListenClock> clock);

}  // namespace tolvek::voice
