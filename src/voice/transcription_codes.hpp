#pragma once
// The error codes of cloud transcription that steer the decoder thread, and their classification
// for the Listen session's own retries.

#include <string>
#include <string_view>

namespace tolvek::voice {

// End the decoder quietly.
inline constexpr std::string_view kListenFinishing = "LISTEN_FINISHING";
inline constexpr std::string_view kCloudTranscriptionStopped = "CLOUD_TRANSCRIPTION_STOPPED";
// Waited out within the decoder's budget.
inline constexpr std::string_view kRateLimited = "RATE_LIMITED";
inline constexpr std::string_view kNetworkUnavailable = "NETWORK_UNAVAILABLE";
inline constexpr std::string_view kPlatformUnavailable = "PLATFORM_UNAVAILABLE";
inline constexpr std::string_view kListenLeaseRequired = "LISTEN_LEASE_REQUIRED";
inline constexpr std::string_view kTranscriptionInProgress = "TRANSCRIPTION_IN_PROGRESS";
// Retried twice per segment.
inline constexpr std::string_view kProviderError = "PROVIDER_ERROR";
inline constexpr std::string_view kProviderTimeout = "PROVIDER_TIMEOUT";
inline constexpr std::string_view kProviderRateLimited = "PROVIDER_RATE_LIMITED";
inline constexpr std::string_view kServiceUnavailable = "SERVICE_UNAVAILABLE";
// The platform refused the request body (a language it does not take).
inline constexpr std::string_view kInvalidBody = "INVALID_BODY";

struct NormalizedTranscriptionError {
  bool recoverable = false;
  std::string code;
  bool operator==(const NormalizedTranscriptionError&) const = default;
};

// A provider time-out counts as a network failure when `timeout_counts_as_network`; network and
// lease failures are recoverable unless the session is finishing (then "LISTEN_FINISHING"); any
// other code is final and unchanged.
NormalizedTranscriptionError normalize_transcription_error(std::string_view code, bool session_finishing,
                                                           bool timeout_counts_as_network);

}  // namespace tolvek::voice
