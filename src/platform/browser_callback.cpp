/*
 * Receives the browser's return from a sign-in. run_browser_callback_server binds a loopback
 * listener and makes the redirect address; wait_for_browser_callback then runs an accept loop that
 * starts a handler task for each connection it admits. A handler reads and checks the request,
 * then either turns it away or passes the still open socket, with the rewritten address, through a
 * channel to the waiter. Waiter, accept loop and handlers share one WaitShared, whose mutex guards
 * the handler list and the ended flag. The listener is still open when the wait ends, so closing
 * it is left to the caller.
 */
#include "platform/browser_callback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "base/installed_slot.hpp"
#include "base/random.hpp"
#include "base/uuid.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "diagnostics/telemetry.hpp"
#include "platform/error_codes.hpp"
#include "runtime/cloexec_sockets.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Awaited operations give their error code as a tuple element instead of throwing, which lets the
// read and write code turn it into a Result.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes a URL parser would percent-encode in a request target before reading it.
std::string encode_target(std::string_view target) {
  static constexpr std::string_view kEscaped = " \"<>\\^`{|}";
  std::string out;
  out.reserve(target.size());
  for (unsigned char c : target) {
    // '%', '?' and '#' are not in the set, so existing escapes and the query mark keep their
    // meaning. The byte is unsigned because it becomes a table index: 0xC3 gives 12 and 3, hence
    // "%C3", where a negative char would index outside kHex.
    if (c < 0x21 || c >= 0x7f || kEscaped.find(static_cast<char>(c)) != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Runs of white space count as one break and give no empty words: "GET  /a" yields "GET" and "/a".
// The words are views into the line, so its storage must outlive them.
std::vector<std::string_view> split_white_space(std::string_view line) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = kNone;
  while (pos < line.size()) {
    // next_scalar_lossy moves pos past the whole character, which may be several bytes long, so
    // the offset of its first byte is kept as the possible end or start of a word.
    const std::size_t at = pos;
    const char32_t c = base::next_scalar_lossy(line, pos);
    if (base::is_white_space(c)) {
      if (start != kNone) words.push_back(line.substr(start, at - start));
      start = kNone;
    } else if (start == kNone) {
      start = at;
    }
  }
  if (start != kNone) words.push_back(line.substr(start));
  return words;
}

using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, CallbackWait)>;

// Gives back a place that accept_connections has already counted; the constructor itself adds
// nothing. A copy would subtract the same place twice.
struct HandlerSlot {
  explicit HandlerSlot(std::shared_ptr<std::atomic<std::size_t>> running) : running_(std::move(running)) {}
  HandlerSlot(const HandlerSlot&) = delete;
  HandlerSlot& operator=(const HandlerSlot&) = delete;
  ~HandlerSlot() { running_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> running_;
};

struct WaitShared {
  // With the limit of 16 this makes 18 places, so a full set of handlers and one accept failure
  // can leave their events without waiting for the receiver.
  explicit WaitShared(runtime::Executor executor) : events(std::move(executor), kCallbackHandlerLimit + 2) {}
  EventChannel events;
  std::shared_ptr<std::atomic<std::size_t>> running = std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex mutex;
  std::vector<runtime::Task<void>> handlers;
  // Set under the mutex in the same step that cancels the listed handlers. A handler spawned
  // around that moment is therefore either in the list or cancelled by the accept loop itself.
  bool ended = false;
  std::string failed_page;  // where a request that is no usable callback is sent on to
};

// Two kinds of failure end differently: a request that could not be read in time or in full is
// closed without an answer, while one that was read but does not match is redirected to the
// failure page first.
asio::awaitable<std::optional<BrowserCallback>> handle_browser_callback(std::shared_ptr<Socket> stream,
                                                                        boost::urls::url redirect_uri,
                                                                        boost::urls::url app_callback_uri,
                                                                        std::string failed_page) {
  auto read = co_await runtime::with_timeout(read_callback_request(*stream), kCallbackRequestTime);
  // The outer check covers the time limit, the inner one an error from the read itself.
  if (!read || !*read) {
    boost::system::error_code ignored;
    stream->close(ignored);
    co_return std::nullopt;
  }
  auto callback_url = parse_callback_query(**read, redirect_uri, app_callback_uri);
  if (!callback_url) {
    (void)co_await browser_callback_response(*stream, failed_page);
    boost::system::error_code ignored;
    stream->close(ignored);
    co_return std::nullopt;
  }
  co_return BrowserCallback{std::move(stream), std::move(*callback_url)};
}

asio::awaitable<void> serve_connection(std::shared_ptr<WaitShared> shared, std::shared_ptr<Socket> stream,
                                       boost::urls::url redirect_uri, boost::urls::url app_callback_uri) {
  // Taken before the first suspension, so the place is released on each way out of the body, a
  // cancellation included.
  HandlerSlot slot(shared->running);
  auto callback = co_await handle_browser_callback(std::move(stream), std::move(redirect_uri),
                                                   std::move(app_callback_uri), shared->failed_page);
  if (callback)
    shared->events.try_send(boost::system::error_code{},
                            CallbackWait{CallbackWaitEnd::callback, std::move(*callback)});
}

asio::awaitable<void> accept_connections(std::shared_ptr<WaitShared> shared, std::shared_ptr<Acceptor> listener,
                                         boost::urls::url redirect_uri, boost::urls::url app_callback_uri) {
  for (;;) {
    auto [error, socket] = co_await runtime::accept_cloexec(*listener);
    if (error) {
      // An aborted accept is how cancelling or closing the listener shows up, and the waiter needs
      // no word of it. Other errors are sent on, as the waiter would otherwise sit until its time
      // limit.
      if (error != asio::error::operation_aborted)
        shared->events.try_send(boost::system::error_code{}, CallbackWait{CallbackWaitEnd::accept_failed, {}});
      co_return;
    }
    // Checking and adding are separate steps, but this loop alone adds and handlers only subtract,
    // so the count cannot pass the limit.
    if (shared->running->load() >= kCallbackHandlerLimit) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Counted before the spawn, so that the next pass sees the handler even if it has not begun to
    // run.
    shared->running->fetch_add(1);
    auto stream = std::make_shared<Socket>(std::move(socket));
    auto task = runtime::spawn_on(listener->get_executor(),
                                  serve_connection(shared, std::move(stream), redirect_uri, app_callback_uri));
    std::lock_guard lock(shared->mutex);
    if (shared->ended) {
      task.cancel();
      continue;
    }
    // Finished tasks are swept out on each admission; otherwise the list would grow with every
    // connection served during a long wait.
    std::erase_if(shared->handlers, [](const runtime::Task<void>& t) { return t.finished(); });
    shared->handlers.push_back(std::move(task));
  }
}

base::InstalledSlot<std::vector<std::uint16_t>>& test_ports() {
  static base::InstalledSlot<std::vector<std::uint16_t>> ports;
  return ports;
}

std::vector<std::uint16_t> callback_ports() {
  if (auto ports = test_ports().get(); !ports.empty()) return ports;
  return {kCallbackPorts.begin(), kCallbackPorts.end()};
}

}  // namespace

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
void set_callback_ports_for_testing(std::vector<std::uint16_t> ports) { test_ports().install(std::move(ports)); }
#endif

std::string result_page(std::string_view site_domain, std::string_view path) {
  return "https://" + std::string(site_domain) + std::string(path);
}

// Tries the ports in order, each step running only while the error is still clear. If the first
// port is taken and the second is free, the second is used and the collected error is dropped; the
// errors are reported only when no port could be bound.
Result<BrowserCallbackServer> run_browser_callback_server(runtime::Executor executor,
                                                          const records::PlatformConfig& config,
                                                          std::string_view site_domain) {
  boost::json::array os_errors;
  std::shared_ptr<Acceptor> bound;
  for (std::uint16_t port : callback_ports()) {
    auto listener = std::make_shared<Acceptor>(executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    boost::system::error_code error;
    error = runtime::open_cloexec(*listener, endpoint.protocol());
    // Connections of an earlier sign-in may linger in TIME_WAIT on the port; on Linux this still
    // refuses a port that another socket listens on.
    if (!error) listener->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) listener->bind(endpoint, error);
    if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
    if (!error) {
      bound = std::move(listener);
      break;
    }
    // Only system errors carry an operating system number. Others are recorded as null, so that
    // entries still line up with the ports tried.
    if (error.category() == boost::system::system_category())
      os_errors.emplace_back(error.value());
    else
      os_errors.emplace_back(nullptr);
  }
  if (!bound) {
    diagnostics::capture_operation_event(kBrowserCallbackOperation, kNoCallbackPortMessage,
                                         boost::json::object{{"os_errors", std::move(os_errors)}});
    return fail(std::string(kCallbackPortUnavailable));
  }
  boost::system::error_code error;
  // Read back from the socket rather than taken from the list, so a listed port of 0, for which
  // the system picks a free one, also gives a usable address.
  const tcp::endpoint local = bound->local_endpoint(error);
  if (error) return fail(std::string(kCallbackPortUnavailable));
  // parse_callback_query compares the whole path, so a request meant for an earlier server's
  // address does not match this one.
  auto nonce = base::new_uuid_v4_string();
  if (!nonce) return fail(std::string(kInvalidAuthCallback));
  const std::string address =
      "http://127.0.0.1:" + std::to_string(local.port()) + "/auth/callback/" + *nonce;
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed) return fail(std::string(kInvalidAuthCallback));
  return BrowserCallbackServer{std::move(bound), boost::urls::url(*parsed), config.auth_redirect_uri,
                               std::string(site_domain)};
}

asio::awaitable<Result<std::string>> read_callback_request(Socket& socket) {
  std::string buffer;
  std::array<char, kCallbackReadSize> area{};
  for (;;) {
    // Checked before a read, so the result may exceed the limit by part of a read: 8191 bytes held
    // plus 1024 more gives 9215, which is accepted if the blank line is there.
    if (buffer.size() >= kCallbackHeadLimit) co_return fail(std::string(kInvalidCallbackRequest));
    auto [error, count] = co_await socket.async_read_some(asio::buffer(area), kTuple);
    if (error == asio::error::eof) co_return fail(std::string(kInvalidCallbackRequest));
    if (error) co_return fail(error.message());
    if (count == 0) co_return fail(std::string(kInvalidCallbackRequest));
    buffer.append(area.data(), count);
    if (buffer.size() < 4) continue;
    // The whole buffer is searched again because the four bytes may be split over two reads.
    if (buffer.find("\r\n\r\n") == std::string::npos) continue;
    auto valid = base::validate_utf8(buffer);
    CO_TRY(std::move(valid));
    co_return buffer;
  }
}

std::optional<boost::urls::url> parse_callback_query(std::string_view request, const boost::urls::url& redirect_uri,
                                                     const boost::urls::url& app_callback_uri) {
  if (request.empty()) return std::nullopt;
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = split_white_space(line);
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  const std::string_view target = words[1];
  // A target such as "//host/path" is a reference to another host, and an absolute address does
  // not start with a slash; both are refused before resolving.
  if (target.empty() || target.front() != '/' || (target.size() > 1 && target[1] == '/')) return std::nullopt;
  const std::string encoded = encode_target(target);
  auto reference = boost::urls::parse_relative_ref(encoded);
  if (!reference) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(redirect_uri, *reference, resolved)) return std::nullopt;
  // Brings equal spellings together before the comparison: "/%61uth" becomes "/auth".
  resolved.normalize_path();
  if (resolved.scheme() != redirect_uri.scheme() || resolved.encoded_host() != redirect_uri.encoded_host() ||
      resolved.port() != redirect_uri.port() || resolved.encoded_path() != redirect_uri.encoded_path() ||
      resolved.has_fragment())
    return std::nullopt;
  // The request's query replaces the configured address's own: with "?code=abc" the result ends in
  // "?code=abc", and without a query the configured one is removed too.
  boost::urls::url out = app_callback_uri;
  if (resolved.has_query())
    out.set_encoded_query(resolved.encoded_query());
  else
    out.remove_query();
  return out;
}

// The location is copied in unescaped, so it must not contain line breaks.
std::string browser_callback_response_text(std::string_view location) {
  std::string text = "HTTP/1.1 303 See Other\r\nLocation: ";
  text += location;
  text +=
      "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  return text;
}

asio::awaitable<Status> browser_callback_response(Socket& socket, std::string_view location) {
  const std::string text = browser_callback_response_text(location);
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(text), kTuple);
  (void)written;
  if (error) co_return fail(error.message());
  boost::system::error_code shut;
  // Tells the browser that the answer is complete while the socket object stays open for the
  // caller to close.
  socket.shutdown(tcp::socket::shutdown_send, shut);
  if (shut) co_return fail(shut.message());
  co_return Status{};
}

asio::awaitable<CallbackWait> wait_for_browser_callback(const BrowserCallbackServer& server,
                                                        std::chrono::steady_clock::duration limit) {
  auto executor = server.listener->get_executor();
  auto shared = std::make_shared<WaitShared>(executor);
  shared->failed_page = result_page(server.site_domain, kSignInFailedPath);
  auto acceptor = runtime::spawn_on(executor, accept_connections(shared, server.listener, server.redirect_uri,
                                                                 server.app_callback_uri));
  // Both levels empty states differ: the outer is unset if the wait threw, the inner if the time
  // limit passed.
  std::optional<std::optional<CallbackWait>> waited;
  // co_await is not allowed in a catch block and the cleanup has to await, so the exception is
  // kept and rethrown afterwards.
  std::exception_ptr stopped;
  try {
    waited = co_await runtime::with_timeout(shared->events.async_receive(asio::use_awaitable), limit);
  } catch (...) {
    // The sign-in was cancelled. The accept loop is a task of its own that holds the listener: it
    // must end here too, or the listener stays open and keeps its port after the sign-in is gone.
    stopped = std::current_exception();
  }
  // Without the reset, the pending cancellation would make the next co_await throw and skip the
  // join.
  if (stopped) co_await asio::this_coro::reset_cancellation_state();
  std::optional<CallbackWait> received = waited ? std::move(*waited) : std::nullopt;
  {
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    for (auto& handler : shared->handlers) handler.cancel();
    shared->handlers.clear();
  }
  // Done after the lock is released, because the accept loop may need the same mutex before it can
  // end.
  acceptor.cancel();
  (void)co_await acceptor.join();
  if (stopped) {
    shared->events.close();
    std::rethrow_exception(stopped);
  }
  // A callback that arrived while the wait was ending still wins over the time limit.
  if (!received) {
    shared->events.try_receive([&](boost::system::error_code, CallbackWait wait) { received = std::move(wait); });
  }
  shared->events.close();
  // A default CallbackWait has the end timed_out.
  if (!received) co_return CallbackWait{};
  co_return std::move(*received);
}

}  // namespace tolvek::platform
