#pragma once
// The error codes of cloud transcription that steer the decoder thread, and their classification
// for the Listen session's own retries.

#include <string>
#include <string_view>

#include "base/error_codes.hpp"
#include "platform/platform.hpp"

namespace tolvek::voice {

// End the decoder quietly.
inline constexpr std::string_view kListenFinishing = "LISTEN_FINISHING";
inline constexpr std::string_view kCloudTranscriptionStopped = "CLOUD_TRANSCRIPTION_STOPPED";
// Waited out within the decoder's budget.
using platform::kRateLimited;
using platform::kNetworkUnavailable;
using platform::kPlatformUnavailable;
inline constexpr std::string_view kListenLeaseRequired = "LISTEN_LEASE_REQUIRED";
inline constexpr std::string_view kTranscriptionInProgress = "TRANSCRIPTION_IN_PROGRESS";
// Retried twice per segment.
using base::kProviderError;
using platform::kProviderTimeout;
inline constexpr std::string_view kProviderRateLimited = "PROVIDER_RATE_LIMITED";
using base::kServiceUnavailable;
// The platform refused the request body (a language it does not take).
using base::kInvalidBody;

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
