#pragma once
// The account's identities at the authentication service: the owner-checked request context the
// account commands start with, one bearer request to an authentication path, the user record
// reduced to what the front end shows, and the commands that report the linked identity providers
// and link one more in the browser.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/dispatch.hpp"
#include "http/client.hpp"
#include "records/platform_auth.hpp"
#include "records/platform_config.hpp"
#include "platform/request.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kUserPath = "auth/v1/user";
inline constexpr std::string_view kIdentityAuthorizePath = "auth/v1/user/identities/authorize";

// One request with "apikey" and the bearer token (20 s for the whole of it) to an authentication
// path below the backend, or to an absolute URL; a null body sends none. A 2xx answer's body
// decoded as JSON; otherwise "NETWORK_UNAVAILABLE", "RATE_LIMITED", "AUTH_UNAVAILABLE" or
// "AUTH_FAILED" without reading it.
boost::asio::awaitable<Result<boost::json::value>> identities_request(http::Client client,
                                                                      const records::PlatformConfig& config,
                                                                      std::string access_token, std::string method,
                                                                      std::string_view path,
                                                                      boost::json::value body);
boost::asio::awaitable<Result<boost::json::value>> identities_request(http::Client client,
                                                                      const records::PlatformConfig& config,
                                                                      std::string access_token, std::string method,
                                                                      const boost::urls::url& url,
                                                                      boost::json::value body);

// GET "auth/v1/user" for `owner`: "INVALID_AUTH_RESPONSE" when the answer is no user record,
// "ACCOUNT_CHANGED" when it is another account's.
boost::asio::awaitable<Result<records::IdentityStatus>> fetch_auth_user(http::Client client,
                                                                        const records::PlatformConfig& config,
                                                                        std::string access_token,
                                                                        const base::Uuid& owner);

boost::asio::awaitable<Result<records::IdentityStatus>> account_identity_status(desktop::App& app,
                                                                                std::shared_ptr<PlatformStore> store,
                                                                                base::Uuid owner);
// Opens the provider's page for linking it to the signed-in account; the completion task finishes
// the link when the browser comes back.
boost::asio::awaitable<Status> account_link_identity(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                     base::Uuid owner, std::string provider);

// The identity status as the command answers it.
boost::asio::awaitable<Result<desktop::JsonText>> identity_status_answer(
    boost::asio::awaitable<Result<records::IdentityStatus>> body);

std::vector<desktop::CommandEntry> identity_commands();

}  // namespace tolvek::platform
