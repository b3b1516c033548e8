#pragma once
// The platform's entries in the system credential store: their namespace, their names, and the
// operations on several of them at once.

#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace tolvek::platform {

inline constexpr std::string_view kLoginAttemptEntry = "login-attempt";
inline constexpr std::string_view kLocalHistoryOwnerEntry = "local-history-owner";
inline constexpr std::string_view kRefreshTokenEntry = "refresh-token";
inline constexpr std::string_view kSignedOutSupersededEntry = "signed-out-superseded";
inline constexpr std::string_view kAccountDeletionEntry = "account-deletion";

// "<application identifier>.auth.<host>": the host lower case and without port; empty when the URL
// has none. Never fails.
std::string platform_credential_namespace(const boost::urls::url_view& supabase_url, std::string_view app_identifier);

// Removes the session, sign-in and sign-out entries (not "account-deletion"), every one of them even
// after a failure; the first failure is the result.
Status clear_platform_credentials(const std::string& space);

// The maintenance removal: the platform section must decode and name a host, otherwise
// "PLATFORM_NOT_CONFIGURED"; then the four entries are removed in order, stopping at the first failure.
Status remove_stored_platform_credentials(const config::AppConfig& config);

}  // namespace tolvek::platform
