#pragma once
// One cloud action from its start to a settled (or current) snapshot: the request check, the start
// with its busy retry, the event stream relayed to a progress sink, and the snapshot read or cancel
// that settles an action whose stream did not complete it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <variant>

#include "cloud_actions/registry.hpp"
#include "cloud_actions/timing.hpp"
#include "platform/platform.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::cloud_actions {

// How long a busy platform is retried, from the first attempt, and the waits between attempts.
inline constexpr std::chrono::seconds kBusyRetryWindow{60};
inline constexpr std::chrono::seconds kRateLimitedDelay{5};
inline constexpr std::chrono::seconds kSlotBusyDelay{1};

using ActionProgress = std::variant<records::ActionDelta, records::ActionWaiting>;
// Takes one progress message; false when it could not be delivered (the listener is gone).
using ActionProgressSink = std::function<bool(const ActionProgress&)>;

// The JSON message of a progress record for the page's channel.
std::string action_progress_to_json(const ActionProgress& progress);

// The snapshot of the action, or the start error with `rejected` true only when nothing ran.
boost::asio::awaitable<std::variant<records::ActionSnapshot, records::ActionStartError>> stream_cloud_action(
    const platform::PlatformRequestContext& context, const records::ActionRequest& request, CancelReceiver& cancel,
    const ActionProgressSink& sink, const StreamTiming& timing);

}  // namespace tolvek::cloud_actions
