#pragma once
// The managed store of Listen, one per process: the stop generation (bumped by every stop before it
// takes a lock, so that a start in progress sees it), the operation lock that lets the stop
// operations run one at a time, and, reachable only through its lock, the current status with the
// record of the running session. Every status change the user is to see goes out through
// emit_voice_status_changed.
//
// Lock order: bump the stop generation (no lock), operation_lock, the state, then a capture slot or
// the demo store. The session's platform side (its control lock, then the platform's locks in the
// order of platform/store.hpp) is taken only once the state is released, operation_lock possibly
// still held. The state is held only for short steps that do not wait (`with_locked` takes no
// coroutine): never across a platform request or the release of a capture handle.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/guarded.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/speech_pipeline.hpp"
#include "voice/pipeline/speech_pipeline_input.hpp"
#include "voice/session/listen_event_gate.hpp"
#include "voice/session/voice_status.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

// What remains of a running session's audio input: for system audio the capture thread's handle,
// with the input's hold on the capture link. Releasing it stops and joins the capture and ends the
// flow of audio into the speech pipeline, so it blocks. Taken once; never refilled.
using CaptureSlot = runtime::Locked<std::optional<SpeechPipelineInput>>;

// The session's side on the platform, once the session task has opened it: the stop paths send its
// control actions through it.
class ListenSessionControl {
 public:
  virtual ~ListenSessionControl() = default;
  // Sends `action` ("pause", "end") as the session's next control request and keeps the platform's
  // answer; `without_platform_lock` skips the platform request lock (the sign-out's end).
  virtual boost::asio::awaitable<Status> send_control_action(std::string action, bool without_platform_lock) = 0;
};

// The running session, put into the store by the start and taken out whole by the first stop path.
struct RunningListenSession {
  std::string id;
  std::optional<std::string> demo_scenario;
  std::shared_ptr<CaptureSlot> capture_slot;
  // True asks the session's tasks to stop; set only when someone listens.
  runtime::WatchSender<bool> stop_signal;
  // True asks the session to finish the answer in progress; set whether or not anyone listens.
  runtime::WatchSender<bool> finish_signal;
  // Absent until the session task has opened the platform session.
  std::shared_ptr<ListenSessionControl> session;
  std::optional<runtime::Sender<SpeechPipelineEvent>> demo_events;
  bool demo_playing = false;
  // Question detection streams its answers' text through it; closed by the stop.
  std::shared_ptr<ListenEventGate> answer_gate = std::make_shared<ListenEventGate>();
};

// Asks a session taken out of the store to stop: no answer text of it goes out from here on, and its
// tasks see the stop flag (raised only when one still watches it).
void raise_listen_stop(RunningListenSession& session);

struct VoiceState {
  VoiceStatus status = default_voice_status();
  std::optional<RunningListenSession> running;
};

// Sends "voice-status-changed" with the status's JSON form to every window; an error is the text of
// the failed emit.
using VoiceStatusEmitter = std::function<Status(desktop::App& app, const boost::json::value& payload)>;

// Confirms on the platform that a taken session has ended (its "end" action) and records the end.
using ListenEndConfirmation =
    std::function<boost::asio::awaitable<void>(desktop::App& app, RunningListenSession& session, bool without_platform_lock)>;

class VoiceStore {
 public:
  VoiceStore();
  VoiceStore(const VoiceStore&) = delete;
  VoiceStore& operator=(const VoiceStore&) = delete;

  // Advances the generation and wakes every subscriber; a subscriber made later does not see it.
  void bump_stop_generation();
  runtime::WatchReceiver<std::uint64_t> subscribe_stop_generation() const;

  runtime::Mutex operation_lock;
  runtime::Guarded<VoiceState> state;

  // Replaced only by tests, before any command runs. Without an emitter the App emits; the end
  // confirmation is confirm_listen_end unless a test puts its own.
  VoiceStatusEmitter emitter;
  ListenEndConfirmation confirm_end;

 private:
  runtime::WatchSender<std::uint64_t> stop_generation_;
};

std::shared_ptr<VoiceStore> new_voice_store();

// Counts the status in the session diagnostics when it names a session, then emits it. The error is
// the emit's; the count is made either way.
Status emit_voice_status_changed(desktop::App& app, const VoiceStatus& status);

// Takes the capture handle out of the slot; none when the slot's lock is poisoned (the handle then
// stays there) or the handle was taken already.
std::optional<SpeechPipelineInput> take_listen_workers(CaptureSlot& slot);

// Releases a taken capture handle on the blocking pool and waits until that is done (at once without
// a handle). A failure of the release is ignored.
boost::asio::awaitable<void> await_listen_stopped(desktop::App& app, std::optional<SpeechPipelineInput> input);

// Starts the end confirmation of a taken session as a task of its own; it holds the record until it
// ends. The future is ready once it has ended (at once when the store has no end confirmation);
// callers that do not wait drop it.
std::shared_future<void> start_end_confirmation(desktop::App& app, const VoiceStore& store,
                                                RunningListenSession session, bool without_platform_lock);

}  // namespace tolvek::voice
