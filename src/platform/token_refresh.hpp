#pragma once
// The token refresh: hands out the in-memory access token while more than 60 seconds of it remain,
// otherwise exchanges the refresh token at the authentication service, saves the new session and
// hands out its token. A refresh token the service declares dead ends the local sign-in.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/client.hpp"
#include "records/platform_config.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kRefreshPath = "auth/v1/token?grant_type=refresh_token";
inline constexpr std::size_t kAuthErrorBodyCap = 65'536;
inline constexpr std::chrono::seconds kRefreshMargin{60};
inline constexpr std::chrono::seconds kSaveRetryInterval{60};

// Runs on the caller's hold of the store's `cached_session` (`session` is the held value).
// `report_rejection_as_event`: a rejected refresh token is reported at error level (request path)
// rather than at information level (sign-out).
boost::asio::awaitable<Result<std::string>> refresh_platform_session(desktop::App& app, PlatformStore& store,
                                                                     std::string space,
                                                                     records::PlatformConfig config,
                                                                     std::optional<SignedInSession>& session,
                                                                     bool report_rejection_as_event);

// Sends one POST to the authentication service: the response of a 2xx answer (body unread), or
// "NETWORK_UNAVAILABLE", "RATE_LIMITED", "AUTH_UNAVAILABLE" (5xx), "AUTH_FAILED"; for the refresh
// path, 400/401/403 with a body that declares the token dead give "AUTH_REQUIRED" (others
// "AUTH_UNAVAILABLE").
boost::asio::awaitable<Result<http::Response>> classify_auth_http_error(http::Client client,
                                                                        const records::PlatformConfig& config,
                                                                        std::string path, boost::json::value body);

// True when an error body of the refresh endpoint says the refresh token or its session is dead.
bool parse_auth_error_body(std::string_view body);
bool is_invalid_refresh_token_message(std::string_view text);

}  // namespace tolvek::platform
