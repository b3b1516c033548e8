#pragma once
// The error codes cloud actions answer with, in one place. Codes of the platform client (network,
// session, response checks) pass through unchanged and are named in platform/error_codes.hpp.

#include <string_view>

#include "base/error_codes.hpp"

namespace tolvek::cloud_actions {

using base::kAccountChanged;
inline constexpr std::string_view kActionStateUnavailable = "ACTION_STATE_UNAVAILABLE";
inline constexpr std::string_view kActionAlreadyRunning = "ACTION_ALREADY_RUNNING";
using base::kActionQueueFull;
using base::kActionCancelled;
inline constexpr std::string_view kActionSlotBusy = "ACTION_SLOT_BUSY";
inline constexpr std::string_view kActionNotFound = "ACTION_NOT_FOUND";
using base::kActionStorageUnavailable;
using base::kInvalidBody;
using base::kInvalidPlatformResponse;
inline constexpr std::string_view kInvalidPlatformStream = "INVALID_PLATFORM_STREAM";

}  // namespace tolvek::cloud_actions
