#pragma once
// The retries of a live Listen session's platform requests: a transient failure is sent again
// after a pause of 1 s that doubles up to 10 s (no jitter). "NETWORK_UNAVAILABLE" is retried for as
// long as the session runs; "RATE_LIMITED", "SERVICE_UNAVAILABLE" and "PLATFORM_UNAVAILABLE" only
// within a budget counted from the first of them; every other outcome ends the retries. A change of
// the stop flag ends any attempt or pause at once with "ACTION_CANCELLED".

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "records/listen_session.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice {

inline constexpr std::chrono::seconds kAttemptLimit{10};
inline constexpr std::chrono::seconds kFirstPause{1};
inline constexpr std::chrono::seconds kLongestPause{10};

// Success once `delay` has passed; "ACTION_CANCELLED" when the flag is already true, or when it
// changes (whatever its new value) or its sender goes away during the wait.
boost::asio::awaitable<Status> wait_backoff_or_cancel(std::chrono::nanoseconds delay,
                                                      runtime::WatchReceiver<bool> stop, ListenClock& clock);

using LeaseAttempt = std::function<boost::asio::awaitable<Result<records::Lease>>()>;

// Runs `attempt` (each call sends a fresh copy of its request) until an outcome that is not
// retried; an attempt not done within 10 s counts as "NETWORK_UNAVAILABLE". `on_network_failure`
// runs after every network failure, before its pause (the session marks its lease as lost there).
boost::asio::awaitable<Result<records::Lease>> retry_with_backoff(std::chrono::nanoseconds budget, LeaseAttempt attempt,
                                                                  runtime::WatchReceiver<bool> stop,
                                                                  std::shared_ptr<ListenClock> clock,
                                                                  std::function<void()> on_network_failure);

}  // namespace tolvek::voice
