#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 (random port), plain or TLS with a test authority made at
// start, for tests that need a network peer. Routes answer from a queue of scripted answers (the
// last one repeats) or from a handler; every request is logged. Answers can be delayed, sent in
// timed pieces (chunked or with a length), stalled, cut off or made oversized, and carry raw bytes
// mid-response (a torn chunk, a corrupt TLS record). Small writes go out at once (TCP_NODELAY), so
// a keep-alive client never waits on a delayed acknowledgement.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvek::test {

using Header = std::pair<std::string, std::string>;

struct BodyPiece {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before this piece is sent
  // Sent as they are: outside the chunk framing and, with TLS, straight onto the connection,
  // outside the encryption.
  bool raw = false;
};

// A piece of raw bytes (see BodyPiece::raw).
BodyPiece raw_piece(std::string bytes, std::chrono::milliseconds delay = {});
// A body made while it is sent: the maker pushes pieces from any thread and ends it; the server
// sends each piece as a chunk as soon as it sees it.
class BodyStream {
 public:
  void push(std::string piece);
  void end();
  // Moves out what has arrived; true once the stream has ended and nothing is left.
  bool drain(std::vector<std::string>& out);

 private:
  std::mutex mutex_;
  std::deque<std::string> pieces_;
  bool ended_ = false;
};

struct ScriptedAnswer {
  std::uint16_t status = 200;
  std::vector<Header> headers;
  std::vector<BodyPiece> body;
  bool chunked = true;  // chunked transfer coding; false: a Content-Length of the whole body
  std::chrono::milliseconds head_delay{0};
  bool stall_before_head = false;  // never answer; wait until the client goes away
  bool close_before_head = false;  // close the connection at once, answering nothing (a dropped keep-alive)
  bool stall_after_body = false;   // send the pieces, then neither end the body nor close
  bool cut_after_body = false;     // send the pieces, then close the connection mid-body
  std::shared_ptr<BodyStream> stream;  // when set: sent after the pieces, chunked, until it ends
};

// A whole body with a length.
ScriptedAnswer text_answer(std::uint16_t status, std::string content_type, std::string body);
// An event stream: the pieces are sent as chunks, each `gap` after the previous one.
ScriptedAnswer sse_answer(std::vector<std::string> pieces, std::chrono::milliseconds gap = {},
                          std::string content_type = "text/event-stream");
// `size` bytes of "x" in pieces of `piece` bytes.
ScriptedAnswer sized_answer(std::size_t size, std::size_t piece, std::string content_type = "text/event-stream");
// The answer to a request that no route answers.
ScriptedAnswer no_route_answer();

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<Header> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  // The target without its query.
  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name (ASCII case-insensitive), or empty.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

class FakeServer {
 public:
  enum class Tls { off, on };
  using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

  // A server with a certificate of its own (kept across runs by its owner) and a chosen port.
  struct Options {
    Tls tls = Tls::off;
    std::string certificate_chain_pem;  // empty: a test authority made at start
    std::string private_key_pem;
    std::string ca_file;  // the authority's file of the given certificate (left in place at exit)
    std::uint16_t port = 0;  // 0: any free port
    bool ipv6 = false;       // listen on [::1] instead of 127.0.0.1
    // The most requests the log keeps, the latest ones (bodies and all): 0 keeps none, for an owner
    // that serves for long and never reads it; every one at start.
    std::size_t request_log_limit = std::numeric_limits<std::size_t>::max();
  };

  explicit FakeServer(Tls tls = Tls::off);
  explicit FakeServer(const Options& options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" ("[::1]" for an IPv6 server).
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }
  // The test authority's certificate as a PEM file (empty without TLS).
  std::string ca_file() const;

  // Queues answers for method + path (the path without the query); the last one keeps answering.
  void add_answer(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void set_handler(const std::string& method, const std::string& path, Handler handler);
  // Answers every request of the method whose path starts with `prefix` and that no route (handler or
  // queue) of its exact path answers; the longest matching prefix wins.
  void set_prefix_handler(const std::string& method, const std::string& prefix, Handler handler);
  // A request whose head is over kHeadLimit bytes is answered with this status, 414 (URI Too Long)
  // when its request line alone is, else 431 (Request Header Fields Too Large), and the connection is
  // closed once the rest of what the client sent has been read (or a few seconds have passed). The
  // maker gives the answer's body and headers; plain text at start.
  static constexpr std::size_t kHeadLimit = 8 * 1024;
  using HeadTooLarge = std::function<ScriptedAnswer(std::uint16_t status)>;
  void set_head_too_large_answer(HeadTooLarge answer);
  // The exact and prefix routes and answer queues set so far.
  std::size_t route_count() const;

  // The requests the log keeps (see Options::request_log_limit), the oldest first, and how many of
  // them are of method + path.
  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& method, const std::string& path) const;
  // Answers the client broke off (closed while the server was still sending or stalling).
  std::size_t disconnects() const;
  // Connections accepted so far (to see connection reuse).
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvek::test
