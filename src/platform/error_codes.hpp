#pragma once
// The error codes the platform client answers with, in one place. Credential-store failures travel
// as the store's own sentences; everything else is one of these.

#include <string_view>

#include "base/error_codes.hpp"

namespace tolvek::platform {

using base::kPlatformNotConfigured;
inline constexpr std::string_view kInvalidPlatformPath = "INVALID_PLATFORM_PATH";
using base::kNetworkUnavailable;
inline constexpr std::string_view kPlatformResponseTooLarge = "PLATFORM_RESPONSE_TOO_LARGE";
using base::kInvalidPlatformResponse;
inline constexpr std::string_view kRateLimited = "RATE_LIMITED";
inline constexpr std::string_view kPlatformUnavailable = "PLATFORM_UNAVAILABLE";
inline constexpr std::string_view kPlatformError = "PLATFORM_ERROR";
// The platform's own code for a client version it no longer serves; it reaches the page as it came.
inline constexpr std::string_view kClientUpdateRequired = "CLIENT_UPDATE_REQUIRED";

using base::kAuthRequired;
inline constexpr std::string_view kAuthUnavailable = "AUTH_UNAVAILABLE";
inline constexpr std::string_view kAuthFailed = "AUTH_FAILED";
using base::kAccountChanged;
inline constexpr std::string_view kInvalidAuthResponse = "INVALID_AUTH_RESPONSE";
inline constexpr std::string_view kInvalidSystemTime = "INVALID_SYSTEM_TIME";
inline constexpr std::string_view kStorageUnavailable = "STORAGE_UNAVAILABLE";
// The stored owner of the local history is not an account id.
inline constexpr std::string_view kInvalidLocalIdentity = "INVALID_LOCAL_IDENTITY";

// Sign-in, one-time codes and sign-out.
inline constexpr std::string_view kInvalidAuthProvider = "INVALID_AUTH_PROVIDER";
inline constexpr std::string_view kLoginAlreadyPending = "LOGIN_ALREADY_PENDING";
inline constexpr std::string_view kCallbackPortUnavailable = "CALLBACK_PORT_UNAVAILABLE";
inline constexpr std::string_view kInvalidAuthCallback = "INVALID_AUTH_CALLBACK";
using base::kRandomSourceUnavailable;
inline constexpr std::string_view kBrowserUnavailable = "BROWSER_UNAVAILABLE";
// The desktop names no application for web links, so there is no browser to send the user to.
inline constexpr std::string_view kNoDefaultBrowser = "NO_DEFAULT_BROWSER";
inline constexpr std::string_view kLoginCancelled = "LOGIN_CANCELLED";
inline constexpr std::string_view kIdentityAlreadyLinked = "IDENTITY_ALREADY_LINKED";
inline constexpr std::string_view kProviderAuthFailed = "PROVIDER_AUTH_FAILED";
inline constexpr std::string_view kLoginAttemptMissing = "LOGIN_ATTEMPT_MISSING";
inline constexpr std::string_view kInvalidLoginAttempt = "INVALID_LOGIN_ATTEMPT";
inline constexpr std::string_view kLoginAttemptExpired = "LOGIN_ATTEMPT_EXPIRED";
inline constexpr std::string_view kAccountEventFailed = "ACCOUNT_EVENT_FAILED";
inline constexpr std::string_view kInvalidProfile = "INVALID_PROFILE";
inline constexpr std::string_view kInvalidEmail = "INVALID_EMAIL";
inline constexpr std::string_view kMissingAuthSession = "Missing auth session identifier";

// Linked identities and e-mail change.
inline constexpr std::string_view kEmailChangeNotPending = "EMAIL_CHANGE_NOT_PENDING";

// Account deletion, its status and the local clean-up.
inline constexpr std::string_view kInvalidCode = "INVALID_CODE";
inline constexpr std::string_view kEmailRequired = "EMAIL_REQUIRED";
inline constexpr std::string_view kDeletionPending = "DELETION_PENDING";
inline constexpr std::string_view kDeletionFailed = "DELETION_FAILED";
inline constexpr std::string_view kDeletionNotFound = "DELETION_NOT_FOUND";
inline constexpr std::string_view kDeletionUnavailable = "DELETION_UNAVAILABLE";
inline constexpr std::string_view kReauthRequired = "REAUTH_REQUIRED";
inline constexpr std::string_view kLocalDeleteFailed = "LOCAL_DELETE_FAILED";
inline constexpr std::string_view kInvalidDeletePath = "INVALID_DELETE_PATH";
// The phases of a deletion the client reads or makes itself.
inline constexpr std::string_view kDeletionCompleted = "completed";
inline constexpr std::string_view kDeletionUnconfirmed = "unconfirmed";
inline constexpr std::string_view kDeletionLocalCleanup = "local_cleanup";

inline constexpr std::string_view kCredentialTaskFailed = "Credential storage task failed";
inline constexpr std::string_view kCredentialLockFailed = "Credential storage lock failed";

// Operation names of the crash reports and the messages reported under them.
inline constexpr std::string_view kAuthOperation = "auth";
inline constexpr std::string_view kRefreshTokenRejected = "REFRESH_TOKEN_REJECTED";
inline constexpr std::string_view kRefreshTokenNotSaved = "REFRESH_TOKEN_NOT_SAVED";
inline constexpr std::string_view kSignOutMarkerNotSuperseded = "SIGN_OUT_MARKER_NOT_SUPERSEDED";
inline constexpr std::string_view kBrowserCallbackOperation = "account_browser_callback";
inline constexpr std::string_view kBrowserSignInFailedMessage = "Browser sign-in could not complete";
inline constexpr std::string_view kNoCallbackPortMessage = "No loopback callback port is available";
inline constexpr std::string_view kRefreshTokenEndedMessage = "The refresh token had already ended";

}  // namespace tolvek::platform
