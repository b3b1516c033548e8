#pragma once
// The steps of a browser sign-in that need no network: the PKCE pair, the check of the
// provider page the authentication service sends the browser to, the reading of a callback address
// into a code or an error code, the provider remembered for the current session, and the account
// checks the sign-in paths share.

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/platform_config.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

class PlatformStore;

// "apple", "azure" (Microsoft) and "google", byte for byte.
bool is_sign_in_provider(std::string_view name);
// The public sign-in host of the provider, or none.
std::optional<std::string_view> provider_sign_in_host(std::string_view provider);

struct PkcePair {
  std::string verifier;   // 43 characters of base64url
  std::string challenge;  // base64url of SHA-256 of the verifier
};
inline constexpr std::string_view kPkceMethod = "s256";
// "RANDOM_SOURCE_UNAVAILABLE" when the system's random source fails.
Result<PkcePair> generate_pkce_pair();

// The provider's sign-in page when `location` is an https URL on exactly the provider's host
// without user information, port or fragment; "INVALID_AUTH_RESPONSE" or "INVALID_AUTH_PROVIDER".
Result<boost::urls::url> verify_provider_redirect(std::string_view location, std::string_view provider);

// The local development backend's stand-in sign-in page: `location` is an https URL on the
// backend's own origin (127.0.0.1 and its port) with exactly the page's path, without user
// information or fragment; "INVALID_AUTH_RESPONSE" otherwise. Callers accept it only where a debug
// build runs against the local backend.
Result<boost::urls::url> verify_local_sign_in_page(std::string_view location, const boost::urls::url& backend);

// Where the browser is sent to sign in: the provider's page, or, in a debug build whose platform
// is the local backend (and only there), that backend's own sign-in page.
Result<boost::urls::url> verify_sign_in_page(const PlatformStore& store, const records::PlatformConfig& config,
                                             std::string_view location, std::string_view provider);

// "RATE_LIMITED" (429), "AUTH_UNAVAILABLE" (5xx) or "AUTH_FAILED".
std::string_view auth_status_error_code(std::uint16_t status);

using CallbackParameters = std::vector<std::pair<std::string, std::string>>;
CallbackParameters collect_query_pairs(std::optional<std::string_view> query);
std::optional<std::string_view> classify_auth_callback_error(const CallbackParameters& parameters);
// The authorisation code of a callback address that matches `expected`, or an error code.
Result<std::string> parse_auth_callback(const boost::urls::url_view& callback, const boost::urls::url_view& expected);

// Writes "login-provider.json" for the session of `access_token`.
Status save_login_provider(desktop::App& app, std::string_view access_token, std::string_view provider);
// The provider stored for the session of `access_token`, or none.
std::optional<std::string> login_provider_from_session(std::string_view access_token, const boost::json::value& stored);
// Reads "login-provider.json" and answers the provider for the session (none when missing or unreadable).
std::optional<std::string> stored_login_provider(desktop::App& app, std::string_view access_token);
inline constexpr std::string_view kLoginProviderFile = "login-provider.json";

// Reports a failed browser sign-in and tells the windows ("account-error").
void map_login_error(desktop::App& app, std::string_view code);

// Lets the platform start task run on without anybody collecting its result.
void discard_platform_start_task(desktop::App& app);

bool is_valid_email_address(std::string_view text);
// Passes when nothing is expected; "ACCOUNT_CHANGED" for another account or a user id that is no UUID.
Status check_expected_account(const std::optional<base::Uuid>& expected, std::string_view user_id);

}  // namespace tolvek::platform
