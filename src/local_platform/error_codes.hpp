#pragma once
// The error codes the local development backend answers with where the hosted platform would use a
// service it does not have: Tolvek shows them as they are.

#include <string_view>

#include "base/error_codes.hpp"

namespace tolvek::local_platform {

// A cloud action while no AI provider (and key) is configured for the local backend.
inline constexpr std::string_view kAiProviderNotConfigured = "LOCAL_AI_PROVIDER_NOT_CONFIGURED";
// A Listen session or transcription: the local backend has no transcription service.
inline constexpr std::string_view kTranscriptionNotConfigured = "LOCAL_TRANSCRIPTION_NOT_CONFIGURED";
// A cloud action of a kind the local backend does not answer.
inline constexpr std::string_view kActionKindUnsupported = "LOCAL_ACTION_KIND_UNSUPPORTED";
// A cloud action request that does not read.
using base::kInvalidBody;
// The backend is stopping.
using base::kServiceUnavailable;
// The configured provider failed the request (its message is on the backend's console).
using base::kProviderError;

}  // namespace tolvek::local_platform
