/*
 * Defines the texts as inline constexpr views over string literals, so includers share one object
 * per name and can hold the views for the whole run.
 */
#pragma once
// The error codes and fixed messages that the provider commands answer with.

#include <string_view>

#include "base/error_codes.hpp"

namespace tolvek::providers {

// Commands list this in their declared errors and also return it at run time when
// byok_debug_build() is false.
inline constexpr std::string_view kByokDebugOnly = "BYOK_DEBUG_ONLY";
// list_models answers with this when reading the key throws instead of returning an error.
inline constexpr std::string_view kByokStateUnavailable = "BYOK_STATE_UNAVAILABLE";
using base::kInvalidRateLimit;
using base::kActionCancelled;
using base::kInvalidPlatformResponse;
using base::kPlatformNotConfigured;

inline constexpr std::string_view kSettingsReadPrefix = "Could not read local BYOK settings: ";
inline constexpr std::string_view kNoParentDirectory = "BYOK settings path has no parent directory";
inline constexpr std::string_view kLegacyKeysLeft =
    "Legacy plaintext BYOK keys must be saved to Keychain before changing preferences";
inline constexpr std::string_view kModelNotCompatible = "The selected model is not compatible with this provider";
inline constexpr std::string_view kSelectedModelChanged = "The selected model changed";

}  // namespace tolvek::providers
