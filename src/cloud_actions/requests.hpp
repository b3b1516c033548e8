#pragma once
// The three exchanges about one action besides its start: the snapshot read (with one recover when
// the platform does not know the action), the recover itself, and the cancel.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "platform/platform.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::cloud_actions {

// The limit of a cancel and of the snapshot read that may follow it.
inline constexpr std::chrono::seconds kCancelTimeout{5};

// "ai/actions/<id>" (lower-case hyphenated id).
std::string action_path(const base::Uuid& id);

// Sends a body-less request and decodes the answer as a snapshot (not yet checked).
boost::asio::awaitable<Result<records::ActionSnapshot>> send_cloud_action_request(
    const platform::PlatformRequestContext& context, std::string path, std::string method,
    std::optional<std::chrono::milliseconds> timeout);

// The checked snapshot; an "ACTION_NOT_FOUND" read is followed by one recover, whose outcome stands.
boost::asio::awaitable<Result<records::ActionSnapshot>> fetch_cloud_action_snapshot(
    const platform::PlatformRequestContext& context, base::Uuid id, std::optional<std::chrono::milliseconds> timeout);

// Cancels on the platform and answers the checked snapshot after the cancel.
boost::asio::awaitable<Result<records::ActionSnapshot>> request_cloud_action_cancel(
    const platform::PlatformRequestContext& context, base::Uuid id);

}  // namespace tolvek::cloud_actions
