#pragma once
// The error codes the local development backend answers with where the hosted platform would use a
// service it does not have: Tolvek shows them as they are.

#include <string_view>

#include "base/error_codes.hpp"

namespace tolvek::local_platform {

// A cloud action while no AI provider (and key) is configured for the local backend.
inline constexpr std::string_view kAiProviderNotConfigured = "LOCAL_AI_PROVIDER_NOT_CONFIGURED";
// A transcription while no provider with a speech-to-text endpoint is configured (and the Listen
// demo, which the local backend does not offer).
inline constexpr std::string_view kTranscriptionNotConfigured = "LOCAL_TRANSCRIPTION_NOT_CONFIGURED";
// A Listen session request for a session this account does not have.
inline constexpr std::string_view kListenSessionNotFound = "LISTEN_SESSION_NOT_FOUND";
// A session diagnostics snapshot that is not an object naming its session.
inline constexpr std::string_view kInvalidTelemetry = "INVALID_TELEMETRY";
// A cloud action of a kind the local backend does not answer.
inline constexpr std::string_view kActionKindUnsupported = "LOCAL_ACTION_KIND_UNSUPPORTED";
// A cloud action request that does not read.
using base::kInvalidBody;
// The backend is stopping.
using base::kServiceUnavailable;
// The configured provider failed the request (its message is on the backend's console).
using base::kProviderError;

}  // namespace tolvek::local_platform
