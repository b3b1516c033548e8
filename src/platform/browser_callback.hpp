#pragma once
// The loopback listener a browser sign-in returns to: bound on 127.0.0.1 only, at the first free
// one of four fixed ports, under a redirect address with a fresh random path segment. Each
// connection is read (bounded in time and size) and judged; the first usable request becomes the
// callback, whose connection stays open for the final answer.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/platform_config.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::platform {

inline constexpr std::array<std::uint16_t, 4> kCallbackPorts{55326, 47326, 44326, 41326};
inline constexpr std::size_t kCallbackHandlerLimit = 16;
inline constexpr std::chrono::seconds kCallbackRequestTime{5};
inline constexpr std::size_t kCallbackReadSize = 1024;
inline constexpr std::size_t kCallbackHeadLimit = 8192;
inline constexpr std::string_view kInvalidCallbackRequest = "Invalid callback request";
inline constexpr std::string_view kSignedInPath = "/auth/signed-in";
inline constexpr std::string_view kSignInFailedPath = "/auth/sign-in-failed";

using Socket = boost::asio::ip::tcp::socket;
using Acceptor = boost::asio::ip::tcp::acceptor;

struct BrowserCallbackServer {
  std::shared_ptr<Acceptor> listener;
  boost::urls::url redirect_uri;      // http://127.0.0.1:<port>/auth/callback/<uuid>
  boost::urls::url app_callback_uri;  // the configured sign-in return address
  std::string site_domain;            // the product's web site, which hosts the two result pages
};

struct BrowserCallback {
  std::shared_ptr<Socket> stream;
  boost::urls::url callback_url;
};

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
// Test builds try these ports instead of the fixed four (empty: the fixed four again).
void set_callback_ports_for_testing(std::vector<std::uint16_t> ports);
#endif

// Binds the listener; "CALLBACK_PORT_UNAVAILABLE" (reported with each port's error number) or
// "INVALID_AUTH_CALLBACK". The browser is sent on to the result pages on `site_domain`.
Result<BrowserCallbackServer> run_browser_callback_server(runtime::Executor executor,
                                                          const records::PlatformConfig& config,
                                                          std::string_view site_domain);

// One request head (and whatever came with it in the same reads), or an error.
boost::asio::awaitable<Result<std::string>> read_callback_request(Socket& socket);
// The configured address with the request's query when the request is a GET of exactly the
// redirect address's path; none otherwise.
std::optional<boost::urls::url> parse_callback_query(std::string_view request, const boost::urls::url& redirect_uri,
                                                     const boost::urls::url& app_callback_uri);

// The 303 answer to `location`, byte for byte.
std::string browser_callback_response_text(std::string_view location);
// Writes it and shuts the sending half down; errors are the caller's to ignore.
boost::asio::awaitable<Status> browser_callback_response(Socket& socket, std::string_view location);
// The address of a result page on the product's web site: "https://" + site domain + path.
std::string result_page(std::string_view site_domain, std::string_view path);

enum class CallbackWaitEnd { callback, accept_failed, timed_out };
struct CallbackWait {
  CallbackWaitEnd end = CallbackWaitEnd::timed_out;
  std::optional<BrowserCallback> callback;
};
// Accepts connections and serves each in a task of its own (at most 16 at once; further ones are
// closed at once) until one yields a callback, accepting fails or the limit passes.
boost::asio::awaitable<CallbackWait> wait_for_browser_callback(const BrowserCallbackServer& server,
                                                               std::chrono::steady_clock::duration limit);

}  // namespace tolvek::platform
