#pragma once
// Error codes shared by several subsystems, and the shape every platform error code has.

#include <string_view>

namespace tolvek::base {

inline constexpr std::string_view kNetworkUnavailable = "NETWORK_UNAVAILABLE";
inline constexpr std::string_view kAuthRequired = "AUTH_REQUIRED";
inline constexpr std::string_view kCaptureInProgress = "CAPTURE_IN_PROGRESS";
inline constexpr std::string_view kActionQueueFull = "ACTION_QUEUE_FULL";
inline constexpr std::string_view kAccountChanged = "ACCOUNT_CHANGED";
// Codes that the capture answers and the Listen coordinator share.
inline constexpr std::string_view kCloudActionPending = "CLOUD_ACTION_PENDING";
inline constexpr std::string_view kInvalidAiResult = "INVALID_AI_RESULT";
inline constexpr std::string_view kResultExpired = "RESULT_EXPIRED";
inline constexpr std::string_view kInvalidRateLimit = "INVALID_RATE_LIMIT";
inline constexpr std::string_view kRandomSourceUnavailable = "RANDOM_SOURCE_UNAVAILABLE";
inline constexpr std::string_view kInvalidPlatformResponse = "INVALID_PLATFORM_RESPONSE";
inline constexpr std::string_view kPlatformNotConfigured = "PLATFORM_NOT_CONFIGURED";
inline constexpr std::string_view kInvalidBody = "INVALID_BODY";
inline constexpr std::string_view kActionStorageUnavailable = "ACTION_STORAGE_UNAVAILABLE";
inline constexpr std::string_view kActionCancelled = "ACTION_CANCELLED";
// The platform's provider failed or the service is stopping (the platform and its local stand-in).
inline constexpr std::string_view kProviderError = "PROVIDER_ERROR";
inline constexpr std::string_view kServiceUnavailable = "SERVICE_UNAVAILABLE";
// A job description longer than a context holds (imported or pasted).
inline constexpr std::string_view kJobTooLarge = "JOB_TOO_LARGE";

// 1 to 64 characters, each an upper-case ASCII letter, an ASCII digit or "_".
constexpr bool is_error_code(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace tolvek::base
