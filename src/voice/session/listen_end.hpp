#pragma once
// The end of a Listen session on the platform: the session's control side once it is open (the
// stop paths send "end" or "pause" through it), and the confirmation that a taken session has ended,
// which is only reported when it fails: the platform then ends the session when its lease runs out.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/session/voice_store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kEndUnconfirmedLine =
    "Listen end is not confirmed; server lease expiry remains authoritative: ";
inline constexpr std::string_view kEndUnconfirmedEvent = "voice.end_unconfirmed";

// The control side of an open session: its control requests over the session's shared state.
class PlatformSessionControl final : public ListenSessionControl {
 public:
  PlatformSessionControl(desktop::App& app, std::shared_ptr<ListenSharedState> state)
      : app_(app), state_(std::move(state)) {}
  boost::asio::awaitable<Status> send_control_action(std::string action, bool without_platform_lock) override;
  const std::shared_ptr<ListenSharedState>& shared_state() const { return state_; }

 private:
  desktop::App& app_;
  std::shared_ptr<ListenSharedState> state_;
};

// The shared state behind a running record's control side; none before the session is open.
std::shared_ptr<ListenSharedState> shared_state_of(const RunningListenSession& session);

// Records the end in the session diagnostics, drops its start-up timing and, for a session open on
// the platform, sends "end" under the recovery lock. A failure writes one line to standard error and
// one "voice.end_unconfirmed" event; nothing is retried or returned.
boost::asio::awaitable<void> confirm_listen_end(desktop::App& app, RunningListenSession& session,
                                                bool without_platform_lock);

}  // namespace tolvek::voice
