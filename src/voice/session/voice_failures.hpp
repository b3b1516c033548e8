#pragma once
// Failures several voice steps answer alike: a cancelled cloud action, storage that cannot be used,
// and the platform refusals that count as the service failing rather than the request.

#include <string>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {

inline std::unexpected<std::string> cancelled() { return fail(std::string(kActionCancelled)); }

inline std::unexpected<std::string> storage_unavailable() {
  return fail(std::string(base::kActionStorageUnavailable));
}

inline bool is_service_failure(const std::string& code) {
  return code == kRateLimited || code == kServiceUnavailable || code == kPlatformUnavailable;
}

}  // namespace tolvek::voice
