#pragma once
// The ways a running Listen session ends from outside its own tasks, and the two session-scoped
// accessors its tasks use while it runs. Whichever ending takes the running record out of the store
// first does the whole ending (stop signal, capture, status, end confirmation); the others find no
// session, or another one, and do nothing for it.
//
// Lock order: the stop generation is bumped with no lock held, then operation_lock, then the state,
// then the recovery lock inside the end confirmation. The state is never held across an await.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kStopReasonSilence = "silence";
// How long a sign-out waits for the end of the session it stopped.
inline constexpr std::chrono::seconds kSignOutEndWait{4};

// The status after a stop and the session it took out of the store (none when none ran). The first
// half is the emit's error text when the fresh status could not be shown (it is stored all the same).
struct StoppedListen {
  Result<VoiceStatus> status;
  std::optional<RunningListenSession> taken;
};

// Stops Listen: bumps the stop generation (a start in progress gives way), takes the running session,
// stops its capture, installs and shows the fresh idle status. The caller confirms the end.
boost::asio::awaitable<StoppedListen> stop_listen_on_account_change(desktop::App& app, std::shared_ptr<VoiceStore> store);

// voice_stop: the stop above with the end confirmed in the background.
boost::asio::awaitable<Result<VoiceStatus>> stop_listen(desktop::App& app, std::shared_ptr<VoiceStore> store);

// The sign-out's stop: the end is sent without queueing behind other platform requests and waited
// for at most kSignOutEndWait. An error only when the idle status could not be shown.
boost::asio::awaitable<Status> stop_listen_for_sign_out(desktop::App& app);

// Ends the session `session_id` with an error: phase "error" with `code`, the transcript and demo
// scenario kept; the capture stopped, the end confirmed, the status shown before and after that.
// Nothing happens for a session that is not the running one.
boost::asio::awaitable<void> fail_listen_session(desktop::App& app, std::string session_id, std::string code);

// Ends the session `session_id` with the fresh idle status and an optional stop reason ("silence").
boost::asio::awaitable<void> end_listen_and_reset_status(desktop::App& app, std::string session_id,
                                                         std::optional<std::string> reason);

// The shared state of the running session when its id is `session_id` and it is open on the platform.
boost::asio::awaitable<std::shared_ptr<ListenSharedState>> running_listen_session_by_id(desktop::App& app,
                                                                                        std::string session_id);

// Renews the lease of an open session with a "heartbeat" request and applies the answer (the lease
// clock, `lease_lost` and the renewals move); the request's error otherwise.
boost::asio::awaitable<Status> renew_listen_lease(desktop::App& app, std::shared_ptr<ListenSharedState> state);

// A new transcript text for the running session `session_id` (see status_begin_listening); shown
// when it changed the status.
boost::asio::awaitable<void> update_status_with_transcript(desktop::App& app, std::string session_id, std::string text,
                                                           bool hold);

}  // namespace tolvek::voice
