#pragma once
// What the platform API sends back, turned into a usable answer or one error code: success is a 2xx
// status, bodies are read under a 16 MiB cap, a failed answer's code comes from its JSON error body
// ("/error/code") or else from its status, and successful bodies are decoded strictly.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "http/client.hpp"
#include "http/sse.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::platform {

inline constexpr std::size_t kPlatformBodyCap = 16'777'216;

// Sends the request; the response of a 2xx answer with its body unread, or the error code.
boost::asio::awaitable<Result<http::Response>> execute_platform_request(http::Client client, http::Request request);
// The whole body under the cap: "PLATFORM_RESPONSE_TOO_LARGE" past it, "NETWORK_UNAVAILABLE" when
// reading breaks.
boost::asio::awaitable<Result<std::string>> read_platform_body(http::Response& response);
// A valid platform code of the body (1 to 64 of "A"-"Z", "0"-"9", "_"), else the status's code.
std::string platform_error_code(std::uint16_t status, std::string_view body);
// Any JSON value; "INVALID_PLATFORM_RESPONSE" when the body is not one.
boost::asio::awaitable<Result<boost::json::value>> decode_platform_response(http::Response response);
boost::asio::awaitable<Result<records::ActionSnapshot>> decode_platform_action_response(http::Response response);

// The decoding failure of an event stream (bytes that are not UTF-8); the caller maps it to its code.
inline constexpr std::string_view kEventStreamNotUtf8 = "EVENT_STREAM_NOT_UTF8";

// A server-sent-event answer read under the same cap, counted over the whole stream.
class PlatformEventStream {
 public:
  explicit PlatformEventStream(http::Response response);
  // The next event; none at the end of the body; after an error nothing more.
  boost::asio::awaitable<Result<std::optional<http::SseEvent>>> next();

 private:
  http::Response response_;
  http::SseParser parser_;
  std::vector<http::SseEvent> ready_;
  std::size_t next_ready_ = 0;
  std::uint64_t total_ = 0;
  std::optional<std::string> pending_error_;
  bool ended_ = false;
};

}  // namespace tolvek::platform
