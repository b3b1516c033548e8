#pragma once
// Requests to the maker's platform: the request context a command or task builds once, the one
// send routine shared by commands, streaming and background callers (fixed headers, the account's
// access token, one renewal on "AUTH_REQUIRED"), and the two builders of authentication-service
// requests, which carry no context and no bearer token.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/client.hpp"
#include "records/cloud_action.hpp"
#include "records/platform_config.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

// The platform name and API version sent with every platform request.
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kApiVersion = "1";
inline constexpr std::string_view kApiBasePath = "functions/v1/platform/v1/";
inline constexpr std::chrono::seconds kAuthRequestTimeout{20};

struct PlatformRequestContext {
  boost::urls::url api_base;
  std::string publishable_key;
  std::string region;
  std::string access_token;
  std::string app_version;
  http::Client client;
  std::shared_ptr<std::atomic<std::uint64_t>> sign_out_generation;
  std::uint64_t generation_seen = 0;
  // False once a sign-out happened after the context was built.
  bool still_current() const { return sign_out_generation->load() == generation_seen; }
};

struct PlatformRequest {
  std::string method = "GET";
  // Relative to the API base: never starting with "/", never holding "." or ".." segments.
  std::string path;
  std::optional<boost::json::value> body;
  // Replaces the platform client's whole-request limit for this request.
  std::optional<http::Milliseconds> timeout;
};

// "<base><path>" by reference resolution; "INVALID_PLATFORM_PATH" for a path that is not a plain
// relative one.
Result<boost::urls::url> resolve_platform_path(const boost::urls::url& base, std::string_view path);

// Builds the context for the signed-in account: "PLATFORM_NOT_CONFIGURED", the session loader's
// codes ("AUTH_REQUIRED", "AUTH_UNAVAILABLE", ...) or "INVALID_PLATFORM_PATH".
boost::asio::awaitable<Result<PlatformRequestContext>> platform_api_url(desktop::App& app, PlatformStore& store);
// The same, refused unless its token names `owner` ("ACCOUNT_CHANGED" for another account,
// "AUTH_REQUIRED" without a readable subject).
boost::asio::awaitable<Result<PlatformRequestContext>> platform_context_for_owner(desktop::App& app,
                                                                                 PlatformStore& store,
                                                                                 const base::Uuid& owner);

// The request with the platform headers and the given token, ready to send.
Result<http::Request> platform_request_headers(const PlatformRequestContext& context, const PlatformRequest& request,
                                               std::string_view access_token);

// Sends the request: the response of a 2xx answer with its body unread, or an error code. A context
// built before a sign-out is refused ("AUTH_REQUIRED") before the first send and before the resend.
boost::asio::awaitable<Result<http::Response>> send_platform_request(const PlatformRequestContext& context,
                                                                     PlatformRequest request);
// Sends and decodes the answer as JSON.
boost::asio::awaitable<Result<boost::json::value>> platform_request(const PlatformRequestContext& context,
                                                                    PlatformRequest request);
boost::asio::awaitable<Result<records::ActionSnapshot>> platform_action_request(const PlatformRequestContext& context,
                                                                                PlatformRequest request);

// An authentication-service URL below the backend base.
Result<boost::urls::url> auth_endpoint_url(const records::PlatformConfig& config, std::string_view path);
// A POST with "apikey", the JSON body and the 20 s limit; no bearer token, no platform headers.
Result<http::Request> auth_request_builder(const records::PlatformConfig& config, std::string_view path,
                                           const boost::json::value& body);

}  // namespace tolvek::platform
