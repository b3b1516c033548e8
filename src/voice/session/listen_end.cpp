/*
 * Connects a running session record to its platform control requests and confirms the end of a
 * session. The record holds the control side through its abstract interface; casting it back to
 * PlatformSessionControl gives access to the shared state, while confirm_listen_end sends "end"
 * through the interface itself.
 */
#include "voice/session/listen_end.hpp"

#include <boost/json/object.hpp>

#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_opening.hpp"
#include "voice/session/listen_timing.hpp"
#include "voice/session/session_diagnostics.hpp"

namespace tolvek::voice {

// The flag is passed on as platform_lock_held: true means that the caller already holds the
// platform request lock.
boost::asio::awaitable<Status> PlatformSessionControl::send_control_action(std::string action,
                                                                           bool without_platform_lock) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto sending = apply_session_response(app_, *state_, std::move(action), without_platform_lock);
  Status sent = co_await std::move(sending);
  co_return sent;
}

std::shared_ptr<ListenSharedState> shared_state_of(const RunningListenSession& session) {
  auto control = std::dynamic_pointer_cast<PlatformSessionControl>(session.session);
  return control ? control->shared_state() : nullptr;
}

boost::asio::awaitable<void> confirm_listen_end(desktop::App& app, RunningListenSession& session,
                                                bool without_platform_lock) {
  record_voice_telemetry(app, session.id, "ended", std::nullopt, true);
  discard_listen_startup_timing(session.id);
  if (!session.session) co_return;
  // This copy of the shared pointer keeps the control side alive across the waits, whatever
  // happens to the record's own.
  std::shared_ptr<ListenSessionControl> control = session.session;
  Status ended;
  {
    // Held across "end" because a successful one also clears the recovery record; released before
    // a failure is reported.
    auto recovery = co_await listen_recovery_lock().lock();
    auto ending = control->send_control_action(std::string(kEnd), without_platform_lock);
    ended = co_await std::move(ending);
  }
  if (ended) co_return;
  diagnostics::write_standard_error_line(std::string(kEndUnconfirmedLine) + ended.error());
  diagnostics::capture_telemetry_event(kEndUnconfirmedEvent,
                                       boost::json::object{{"sessionId", session.id}, {"error", ended.error()}});
}

}  // namespace tolvek::voice
