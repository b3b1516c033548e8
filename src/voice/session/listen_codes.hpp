#pragma once
// The error codes of a Listen session's platform side: its lease, its control and event sequence
// numbers, its recovery record and its diagnostics upload.

#include <string_view>

#include "base/error_codes.hpp"
#include "platform/error_codes.hpp"

namespace tolvek::voice {

using base::kAccountChanged;
using base::kActionCancelled;
using base::kInvalidPlatformResponse;
using base::kNetworkUnavailable;
using base::kServiceUnavailable;
using platform::kPlatformUnavailable;
using platform::kRateLimited;

// The lease names another session or control number, cannot be read as a limit, or ran out.
inline constexpr std::string_view kInvalidLease = "INVALID_LEASE";
// A control or event sequence number that does not follow the last one (or has no successor).
inline constexpr std::string_view kInvalidSequence = "INVALID_SEQUENCE";
// An event batch of no turns or of more than 32.
inline constexpr std::string_view kInvalidEvents = "INVALID_EVENTS";
// The session id given to the opening is not a UUID.
inline constexpr std::string_view kInvalidSession = "INVALID_SESSION";
// A demo session whose lease does not let it listen on.
inline constexpr std::string_view kDemoInputLimit = "DEMO_INPUT_LIMIT";
// The platform refuses the recorded session for good.
inline constexpr std::string_view kDemoExhausted = "DEMO_EXHAUSTED";
// The platform is still preparing the demo's scenarios: ask again shortly.
inline constexpr std::string_view kDemoPreparing = "DEMO_PREPARING";
inline constexpr std::string_view kListenAlreadyActive = "LISTEN_ALREADY_ACTIVE";
// The status warning while a session has heard no system audio at all yet.
inline constexpr std::string_view kSystemAudioSilent = "SYSTEM_AUDIO_SILENT";
inline constexpr std::string_view kDemoScenarioUnavailable = "DEMO_SCENARIO_UNAVAILABLE";
// The account's listen-session.json could not be written, read or removed.
inline constexpr std::string_view kListenRecoveryStorageError = "LISTEN_RECOVERY_STORAGE_ERROR";
// Followed by the limit in minutes ("LISTEN_SESSION_LIMIT:90").
inline constexpr std::string_view kListenSessionLimitPrefix = "LISTEN_SESSION_LIMIT:";
// A local failure of the diagnostics upload.
inline constexpr std::string_view kTelemetryUnavailable = "TELEMETRY_UNAVAILABLE";

}  // namespace tolvek::voice
