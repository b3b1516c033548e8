#pragma once
// The error codes cloud actions answer with, in one place. Codes of the platform client (network,
// session, response checks) pass through unchanged and are named in platform/error_codes.hpp.

#include <string_view>

namespace tolvek::cloud_actions {

inline constexpr std::string_view kAccountChanged = "ACCOUNT_CHANGED";
inline constexpr std::string_view kActionStateUnavailable = "ACTION_STATE_UNAVAILABLE";
inline constexpr std::string_view kActionAlreadyRunning = "ACTION_ALREADY_RUNNING";
inline constexpr std::string_view kActionQueueFull = "ACTION_QUEUE_FULL";
inline constexpr std::string_view kActionCancelled = "ACTION_CANCELLED";
inline constexpr std::string_view kActionSlotBusy = "ACTION_SLOT_BUSY";
inline constexpr std::string_view kActionNotFound = "ACTION_NOT_FOUND";
inline constexpr std::string_view kActionStorageUnavailable = "ACTION_STORAGE_UNAVAILABLE";
inline constexpr std::string_view kInvalidBody = "INVALID_BODY";
inline constexpr std::string_view kInvalidPlatformResponse = "INVALID_PLATFORM_RESPONSE";
inline constexpr std::string_view kInvalidPlatformStream = "INVALID_PLATFORM_STREAM";

}  // namespace tolvek::cloud_actions
