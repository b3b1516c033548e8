#pragma once
// The control requests of a live Listen session ("heartbeat" renews its lease, "end" closes it,
// "pause" halts it) and the two requests that open and close a session outside them.
//
// A control request carries the current lease's control number plus one and stays pending until an
// answer that echoes that number for this session has been applied; a pending request is sent again,
// with its first number, before the session's next control request. A heartbeat is retried with the
// back-off within the lease's time left (at least 10 s); every other action is sent once.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/listen_session.hpp"
#include "voice/session/listen_shared_state.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kHeartbeat = "heartbeat";
inline constexpr std::string_view kEnd = "end";
inline constexpr std::string_view kPause = "pause";

// Sends `action` (after any pending request), checks and stores the answer, then: after "end"
// clears the recovery record, after "heartbeat" checks the lease's limits and moves the lease clock,
// `lease_lost` and `lease_renewals`. `platform_lock_held`: the caller holds the platform request
// lock already (passed on for actions other than "heartbeat").
boost::asio::awaitable<Status> apply_session_response(desktop::App& app, ListenSharedState& state, std::string action,
                                                      bool platform_lock_held);

// One control request: POST "sessions/<id>/<path action>" {"seq"}; `request_kind` picks the policy.
boost::asio::awaitable<Result<records::Lease>> post_session_action(desktop::App& app, ListenSharedState& state,
                                                                   std::string path_action, std::string request_kind,
                                                                   std::uint64_t seq, bool platform_lock_held);

// POST "sessions" {"id"}, or "listen-demo/sessions" {"id", "scenario_id"} for a demo.
boost::asio::awaitable<Result<records::Lease>> create_session_request(desktop::App& app, base::Uuid owner,
                                                                      base::Uuid session,
                                                                      std::optional<std::string> demo_scenario_id);
// POST "sessions/<id>/end" {"seq"} once; only success or failure counts.
boost::asio::awaitable<Status> end_session_request(desktop::App& app, base::Uuid owner, base::Uuid session,
                                                   std::uint64_t seq);

}  // namespace tolvek::voice
