#pragma once
// HTTP client on libcurl's multi interface, driven by the runtime: one multi handle per client
// (its connection pool, shared by every copy of the Client handle), its sockets and timer waited on
// with Asio on a strand of the worker pool, no thread per request. A request resolves when the
// response headers arrive; the body is then read whole or chunk by chunk. Dropping a Response (or
// cancelling the task that awaits it) closes the transfer.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "runtime/runtime.hpp"

struct sockaddr;

namespace tolvek::http {

using Milliseconds = std::chrono::milliseconds;

enum class ErrorKind {
  timeout,    // a time-out of the client or the request ran out
  connect,    // name resolution, connection or TLS set-up failed
  read,       // the exchange broke after it had started (reset, cut-off, bad framing)
  too_large,  // the body passed the size cap the reader set
  cancelled,  // the request was dropped by its caller
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;
};

template <typename T>
using HttpResult = Expected<T, Error>;

struct ClientOptions {
  std::optional<Milliseconds> connect_timeout;
  // The whole exchange: connecting, sending, the answer and its body.
  std::optional<Milliseconds> total_timeout;
  // The longest silence while waiting for the answer or its body.
  std::optional<Milliseconds> idle_timeout;
  bool follow_redirects = true;
  // A PEM file of certificates trusted in addition to the system's (for test peers).
  std::string extra_ca_file;

  // For requests to addresses that outside input names. No proxy at all: neither a configured one
  // nor one from the environment.
  bool no_proxy = false;
  // The only schemes a transfer may use, as a comma-separated list ("http,https"); empty: the
  // library's default.
  std::string protocols;
  // Host pins, "host:port:address[,address...]": the library connects to these addresses and does
  // not resolve the names itself.
  std::vector<std::string> resolve;
  // When set, every connection's peer address must pass it, otherwise the connection is refused
  // before it is made.
  std::function<bool(const sockaddr* address, std::size_t length)> connect_filter;
  // The default User-Agent header; empty: none.
  std::string user_agent;
};

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Replaces the client's whole-request limit for this request.
  std::optional<Milliseconds> timeout;
};

// A request with a JSON text body and "Content-Type: application/json".
Request json_request(std::string method, std::string url, std::string json_text);

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // in arrival order, names as sent
  std::chrono::steady_clock::time_point headers_at;
  // The first header of that name (names compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

namespace detail {
struct ClientCore;
struct Transfer;
}  // namespace detail

class Response {
 public:
  Response(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<detail::Transfer> transfer, ResponseHead head);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  const ResponseHead& head() const { return head_; }
  std::uint16_t status() const { return head_.status; }

  // The next piece of the body as it arrived, or nothing at its end.
  boost::asio::awaitable<HttpResult<std::optional<std::string>>> next_chunk();
  // The rest of the body; more than `cap` bytes (when given) fails with too_large.
  boost::asio::awaitable<HttpResult<std::string>> read_all(std::optional<std::size_t> cap = std::nullopt);
  // Closes the transfer now.
  void abort();

 private:
  std::shared_ptr<detail::ClientCore> core_;
  std::shared_ptr<detail::Transfer> transfer_;
  ResponseHead head_;
};

// A shared handle: copies use the same connection pool. Safe to use from any thread and task.
class Client {
 public:
  // `executor` is where the multi handle is driven (a strand is made on it).
  Client(runtime::Executor executor, ClientOptions options = {});

  // Sends the request; resolves when the final response's headers are in (redirects followed
  // according to the options), or with the error that stopped it before.
  // Build the Request as a named variable and move it in: g++ 12 destroys an aggregate temporary
  // that is built inside a co_await expression twice (`co_await send(Request{...})` corrupts the heap).
  boost::asio::awaitable<HttpResult<Response>> send(Request request);

  const ClientOptions& options() const;

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

// Makes sure the process-wide TLS and HTTP library state is set up; later calls return at once.
// Every client calls it when built.
void prepare_tls();

}  // namespace tolvek::http
