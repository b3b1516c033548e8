#pragma once
// The heartbeat task of a live Listen session: it renews the lease with the control request
// "heartbeat" when half of the lease's span has passed since the lease's request was issued, at once
// while the platform reports the session "disconnected", and early when the session marks its lease
// as lost or wakes it. A lease check or heartbeat failure fails the session; the stop or finishing
// flag ends the task quietly.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "records/listen_session.hpp"
#include "runtime/watch.hpp"
#include "voice/session/listen_shared_state.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

// How the session's own tasks end the Listen with an error code (the Listen's failure path).
using ListenFailure = std::function<boost::asio::awaitable<void>(std::string code)>;

// Waits until `delay` has passed on the session's clock (looking at least once a second), until
// `lease_lost` is true (a change since the receiver last looked counts at once), or until
// `worker_wake` is notified.
boost::asio::awaitable<void> wait_until_heartbeat_due(ListenSharedState& state, records::TimeSpan delay,
                                                      runtime::WatchReceiver<bool>& lease_lost);

boost::asio::awaitable<void> send_listen_heartbeat(desktop::App& app, std::shared_ptr<ListenSharedState> state,
                                                   runtime::WatchReceiver<bool> stop,
                                                   runtime::WatchReceiver<bool> finishing, ListenFailure fail_session);

}  // namespace tolvek::voice
