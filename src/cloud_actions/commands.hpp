#pragma once
// The commands the page runs cloud actions with: cloud_action_start (progress on a channel, the
// settled snapshot saved and answered), cloud_action_get (the saved snapshot, else the platform's)
// and cloud_action_cancel (the running action's signal, else the platform's cancel).

#include <boost/asio/awaitable.hpp>

#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "cloud_actions/stream.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::cloud_actions {

std::vector<desktop::CommandEntry> cloud_action_commands();

using StartOutcome = std::variant<records::ActionSnapshot, records::ActionStartError>;
// The body of cloud_action_start with the progress going to `sink`: under the shared platform
// request lock, for the signed-in `owner` only, registered for its whole run, and the settled
// snapshot saved before it is answered.
boost::asio::awaitable<StartOutcome> start_cloud_action(desktop::App& app, base::Uuid owner,
                                                        records::ActionRequest request, ActionProgressSink sink);

}  // namespace tolvek::cloud_actions
