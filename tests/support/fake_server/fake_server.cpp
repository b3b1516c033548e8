/*
 * Runs a scripted HTTP/1.1 server, with or without TLS, on one background thread. An accept loop
 * starts a coroutine per connection, which reads a request, logs it, picks an answer by route and
 * writes it out with its delays, stalls or cut-offs. The owner's threads add routes and read the
 * log through FakeServer, sharing that state with the server thread under one mutex; the two
 * counters are atomic. Routes can be added while the server runs and count from the next request
 * on.
 */
#include "support/fake_server/fake_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "support/fake_server/test_certificates.hpp"

namespace tolvek::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
// Header names compare without regard to case. The casts matter because std::tolower is undefined
// for negative char values.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// The body is one piece and chunked is off, so the server sends a Content-Length. An empty
// content_type leaves the header out.
ScriptedAnswer text_answer(std::uint16_t status, std::string content_type, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  if (!content_type.empty()) answer.headers.emplace_back("Content-Type", std::move(content_type));
  answer.body.push_back({std::move(body), {}});
  answer.chunked = false;
  return answer;
}

// The gap is stored with each piece and waited for before that piece, the first included.
ScriptedAnswer sse_answer(std::vector<std::string> pieces, std::chrono::milliseconds gap, std::string content_type) {
  ScriptedAnswer answer;
  answer.headers.emplace_back("Content-Type", std::move(content_type));
  answer.headers.emplace_back("Cache-Control", "no-cache");
  for (auto& piece : pieces) answer.body.push_back({std::move(piece), gap});
  return answer;
}

// Size 10 with piece 4 gives bodies of 4, 4 and 2 bytes. piece must be above zero, or size never
// shrinks and the loop does not end.
ScriptedAnswer sized_answer(std::size_t size, std::size_t piece, std::string content_type) {
  ScriptedAnswer answer;
  answer.headers.emplace_back("Content-Type", std::move(content_type));
  while (size > 0) {
    std::size_t n = std::min(size, piece);
    answer.body.push_back({std::string(n, 'x'), {}});
    size -= n;
  }
  return answer;
}

ScriptedAnswer no_route_answer() { return text_answer(404, "text/plain", "no such route"); }

// The last member marks the bytes as raw: the server writes them without chunk framing and below
// TLS, so a test can put malformed framing on the wire.
BodyPiece raw_piece(std::string bytes, std::chrono::milliseconds delay) {
  return BodyPiece{std::move(bytes), delay, true};
}

// Returns the first match. A missing header and an empty one look the same here; has_header tells
// them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (iequal(key, name)) return value;
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequal(h.first, name); });
}

void BodyStream::push(std::string piece) {
  std::lock_guard lock(mutex_);
  pieces_.push_back(std::move(piece));
}

// Only sets the flag: pieces already pushed are still sent, but one pushed afterwards may come too
// late.
void BodyStream::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

// Pieces and flag are read under one lock, so a true result means that out now holds everything
// pushed before end(). It appends to out, so the caller clears it between calls.
bool BodyStream::drain(std::vector<std::string>& out) {
  std::lock_guard lock(mutex_);
  while (!pieces_.empty()) {
    out.push_back(std::move(pieces_.front()));
    pieces_.pop_front();
  }
  return ended_;
}

// Everything the server thread works with. The constructor finishes the setup before it starts the
// thread, and the destructor joins the thread before any member goes away.
struct FakeServer::Impl {
  explicit Impl(const Options& options)
      : tls(options.tls == Tls::on),
        ipv6(options.ipv6),
        log_limit(options.request_log_limit),
        ssl(asio::ssl::context::tls_server) {
    // Given certificates are used only with TLS on. Their CA path is kept apart from ca_path so
    // that the destructor does not delete the owner's file.
    if (tls && !options.certificate_chain_pem.empty()) {
      ssl.use_certificate_chain(asio::buffer(options.certificate_chain_pem));
      ssl.use_private_key(asio::buffer(options.private_key_pem), asio::ssl::context::pem);
      given_ca_path = options.ca_file;
    } else if (tls) {
      TestCertificates certs = make_test_certificates();
      ssl.use_certificate_chain(asio::buffer(certs.leaf_pem));
      ssl.use_private_key(asio::buffer(certs.leaf_key_pem), asio::ssl::context::pem);
      auto dir = std::filesystem::temp_directory_path();
      // Process id and object address keep the names apart for test processes running side by side
      // and for several servers in one process.
      ca_path = (dir / fmt::format("tolvek-test-ca-{}-{}.pem", getpid(), reinterpret_cast<std::uintptr_t>(this))).string();
      // The temporary stream closes at the end of this statement, so the file is complete before a
      // client can ask for its path.
      std::ofstream(ca_path) << certs.ca_pem;
    }
    acceptor.open(ipv6 ? tcp::v6() : tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(tcp::endpoint(asio::ip::make_address(ipv6 ? "::1" : "127.0.0.1"), options.port));
    acceptor.listen();
    // With port 0 the system picks a free port, so the real one has to be read back from the
    // socket.
    port = acceptor.local_endpoint().port();
    // Spawned before the thread starts: without pending work, io.run() would return at once. The
    // socket already listens, so clients can connect as soon as the constructor returns.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  // stop() drops connections that are waiting, but join() still waits for a handler that is
  // running, so a handler that blocks also blocks this.
  ~Impl() {
    io.stop();
    thread.join();
    if (!ca_path.empty()) std::filesystem::remove(ca_path);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Counted before any TLS handshake, so connections() includes clients whose handshake fails.
      ++connection_count;
      // The head and each piece are separate small writes: without this, each one after the first
      // waits for the client's (delayed) acknowledgement of the one before.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (tls) {
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket))), asio::detached);
      }
    }
  }

  // The handshake runs in the connection's own coroutine, so a slow client does not hold up the
  // accept loop.
  asio::awaitable<void> serve_tls(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), ssl);
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;  // a client that does not trust us, or went away
    }
    co_await serve(std::move(stream));
  }

  // The handler runs without the lock (it may look at the log itself); the caller holds it.
  ScriptedAnswer answer_unlocked(Handler handler, const RecordedRequest& request) {
    // handler is this call's own copy, made while the lock was held, so replacing the route from
    // another thread meanwhile does not touch the function being run.
    mutex.unlock();
    ScriptedAnswer answer;
    try {
      answer = handler(request);
    } catch (...) {
      // No exception may get past here: the lock would stay released although the caller's
      // lock_guard still unlocks it on the way out.
      answer = text_answer(500, "text/plain", "handler failed");
    }
    mutex.lock();
    return answer;
  }

  // Looks for an exact handler first, then a queue, then the longest matching prefix handler, and
  // falls back to the 404. A handler therefore hides answers queued for the same route. The
  // request is logged before that, so a handler finds its own request in the log.
  ScriptedAnswer answer_for(const RecordedRequest& request) {
    std::string path = request.path();
    std::lock_guard lock(mutex);
    // A limit of 0 turns the log off, and requests() and count() then find nothing.
    if (log_limit > 0) {
      if (log.size() >= log_limit) log.pop_front();
      log.push_back(request);
    }
    auto key = std::pair(request.method, path);
    if (auto h = handlers.find(key); h != handlers.end()) return answer_unlocked(h->second, request);
    auto q = queues.find(key);
    if (q == queues.end() || q->second.empty()) {
      const Handler* below = nullptr;
      std::size_t matched = 0;
      // For "/v1/chat/completions" the prefixes "/v1" and "/v1/chat" both match, and the longer
      // one wins with 8 characters over 3. The comparison is >= so that an empty prefix can match
      // as well.
      for (const auto& [route, handler] : prefix_handlers)
        if (route.first == request.method && path.starts_with(route.second) && route.second.size() >= matched) {
          below = &handler;
          matched = route.second.size();
        }
      if (!below) return no_route_answer();
      return answer_unlocked(*below, request);
    }
    // Copied, not moved, because the last answer stays in the queue: with A and B queued, requests
    // get A, B, B and so on.
    ScriptedAnswer answer = q->second.front();
    if (q->second.size() > 1) q->second.pop_front();
    return answer;
  }

  // Waits until the peer closes (or the server stops).
  template <typename Stream>
  asio::awaitable<void> wait_for_close(Stream& stream) {
    // Whatever the client still sends is read and thrown away; only a read error, such as the peer
    // closing, ends the wait.
    char byte[256];
    boost::system::error_code ec;
    for (;;) {
      co_await stream.async_read_some(asio::buffer(byte), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    ++disconnect_count;
  }

  // Answers a head over the limit and closes the connection once the client has nothing more to
  // send: closed with unread bytes, the connection would be reset and the answer could be lost on
  // the way.
  template <typename Stream>
  asio::awaitable<void> refuse_head(Stream& stream, bool line_too_long) {
    const std::uint16_t status = line_too_long ? 414 : 431;
    HeadTooLarge maker;
    {
      // The maker is copied under the lock and called without it, so it can use the server itself.
      std::lock_guard lock(mutex);
      maker = head_too_large;
    }
    ScriptedAnswer scripted = maker ? maker(status)
                                    : text_answer(status, "text/plain",
                                                  status == 414 ? "URI Too Long" : "Request Header Fields Too Large");
    http::response<http::string_body> answer;
    answer.version(11);
    // The status chosen above wins over the one in the scripted answer, from which only headers
    // and body bytes are used.
    answer.result(status);
    for (const auto& [name, value] : scripted.headers) answer.insert(name, value);
    for (const auto& piece : scripted.body) answer.body() += piece.bytes;
    answer.keep_alive(false);
    answer.prepare_payload();
    boost::system::error_code ec;
    co_await http::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
    auto& lowest = beast::get_lowest_layer(stream);
    // Closing just the sending side tells the client that the answer is complete, while its
    // remaining bytes can still be read.
    lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once for the whole read loop, so a client that keeps sending is cut off after five
    // seconds in all.
    lowest.expires_after(std::chrono::seconds(5));
    char rest[4096];
    while (!ec) co_await lowest.async_read_some(asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
    lowest.socket().close(ec);
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream stream) {
    // Lives as long as the connection, because a read can already take in the start of the next
    // request. The parser is made anew for each message.
    beast::flat_buffer buffer;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeadLimit);
      // A body over 256 MiB fails the read, and the connection then ends without an answer.
      parser.body_limit(256 * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::header_limit) {
        // The parser takes the request line in as soon as it is whole: no target, no whole line.
        co_await refuse_head(stream, parser.get().target().empty());
        co_return;
      }
      // Also the normal way out when a client closes between two requests, which is not counted as
      // a disconnect.
      if (ec) co_return;
      auto& message = parser.get();
      RecordedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = message.body();
      // Taken once the whole body has been read, not when the first byte came in.
      request.arrived = std::chrono::steady_clock::now();
      ScriptedAnswer answer = answer_for(request);

      // Ends the TCP connection directly, without a TLS goodbye, so the client gets no byte of a
      // response.
      if (answer.close_before_head) {
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream).socket().close(ec);
        co_return;
      }
      if (answer.stall_before_head) {
        co_await wait_for_close(stream);
        co_return;
      }
      if (answer.head_delay.count() > 0) {
        timer.expires_after(answer.head_delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // Only the head goes through Beast's serializer. The body is written by hand below, so that
      // pieces can be delayed, malformed or cut off.
      http::response<http::empty_body> head;
      head.version(11);
      head.result(answer.status);
      for (const auto& [name, value] : answer.headers) head.insert(name, value);
      std::size_t total = 0;
      for (const auto& piece : answer.body) total += piece.bytes.size();
      if (answer.chunked)
        head.chunked(true);
      else
        head.content_length(total);
      http::response_serializer<http::empty_body> serializer(head);
      co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        ++disconnect_count;
        co_return;
      }
      for (const auto& piece : answer.body) {
        if (piece.delay.count() > 0) {
          timer.expires_after(piece.delay);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        // An empty chunk would mark the end of a chunked body. Skipping it after the wait makes an
        // empty piece a pure pause.
        if (piece.bytes.empty()) continue;
        if (piece.raw)
          co_await asio::async_write(beast::get_lowest_layer(stream).socket(), asio::buffer(piece.bytes),
                                     asio::redirect_error(asio::use_awaitable, ec));
        else if (answer.chunked)
          co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece.bytes)),
                                     asio::redirect_error(asio::use_awaitable, ec));
        else
          co_await asio::async_write(stream, asio::buffer(piece.bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          ++disconnect_count;
          co_return;
        }
      }
      // Pieces pushed by the test are polled for every 10 ms and go out as chunks whatever
      // answer.chunked says, so such an answer has to be chunked. A client that has gone is
      // noticed at the next write, not while the stream is idle.
      if (answer.stream) {
        std::vector<std::string> arrived;
        for (;;) {
          arrived.clear();
          const bool ended = answer.stream->drain(arrived);
          for (const auto& piece : arrived) {
            if (piece.empty()) continue;
            co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece)),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
              ++disconnect_count;
              co_return;
            }
          }
          // Checked after the writes, so the pieces from the final drain are still sent.
          if (ended) break;
          timer.expires_after(std::chrono::milliseconds(10));
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
      }
      // Comes before the last chunk is written, and before the stall, so it wins if both flags are
      // set.
      if (answer.cut_after_body) {
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream).socket().close(ec);
        co_return;
      }
      if (answer.stall_after_body) {
        co_await wait_for_close(stream);
        co_return;
      }
      if (answer.chunked) {
        co_await asio::async_write(stream, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      // Otherwise the loop reads the next request on the same connection. Returning destroys the
      // stream, which closes the socket.
      if (!message.keep_alive()) co_return;
    }
  }

  bool tls;
  bool ipv6;
  std::size_t log_limit;
  asio::ssl::context ssl;
  std::string ca_path;        // made here, removed at exit
  std::string given_ca_path;  // the owner's, left in place
  // Must stay above acceptor, which is built on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  // Guards the log, the three route maps and head_too_large. It is not held across a co_await, nor
  // while a handler runs.
  mutable std::mutex mutex;
  std::deque<RecordedRequest> log;  // the latest log_limit requests
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> queues;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::map<std::pair<std::string, std::string>, Handler> prefix_handlers;  // method, path prefix
  HeadTooLarge head_too_large;
  // Counts clients that close during a stall or are found gone when the head or a body piece is
  // written.
  std::atomic<std::size_t> disconnect_count{0};
  std::atomic<std::size_t> connection_count{0};
};

FakeServer::FakeServer(Tls tls) : impl_(std::make_unique<Impl>(Options{tls, {}, {}, {}, 0})) {}
FakeServer::FakeServer(const Options& options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
FakeServer::~FakeServer() = default;

// Needs no lock: the port is set before the thread starts and does not change afterwards.
std::uint16_t FakeServer::port() const { return impl_->port; }
std::string FakeServer::base_url() const {
  return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", impl_->ipv6 ? "[::1]" : "127.0.0.1", impl_->port);
}
// Empty when TLS is off, since neither path is set then.
std::string FakeServer::ca_file() const { return impl_->given_ca_path.empty() ? impl_->ca_path : impl_->given_ca_path; }

void FakeServer::add_answer(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->queues[{method, path}].push_back(std::move(answer));
}

void FakeServer::set_handler(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{method, path}] = std::move(handler);
}

void FakeServer::set_prefix_handler(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->prefix_handlers[{method, prefix}] = std::move(handler);
}

void FakeServer::set_head_too_large_answer(HeadTooLarge answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->head_too_large = std::move(answer);
}

// Counts routes and not queued answers; a route with both a handler and a queue counts twice.
std::size_t FakeServer::route_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handlers.size() + impl_->queues.size() + impl_->prefix_handlers.size();
}

// Returns a copy, which stays valid while the server goes on logging.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->log.begin(), impl_->log.end()};
}

// Sees only what the log still holds, so requests dropped by the limit are not counted.
std::size_t FakeServer::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const RecordedRequest& r) {
    return r.method == method && r.path() == path;
  }));
}

std::size_t FakeServer::disconnects() const { return impl_->disconnect_count.load(); }
std::size_t FakeServer::connections() const { return impl_->connection_count.load(); }

}  // namespace tolvek::test
