/*
 * Drives the HTTP client and its event-stream reader against peers living in the test process, and
 * checks both what the client reports and what the peer saw. A typical network test creates a
 * runtime, scripts a fake server's answers, builds a client on the runtime's worker executor and
 * then sends. The fetch() and read_stream() coroutines flatten the outcome into a plain struct;
 * run() or block_on() holds the test thread until it is there, and spawn() serves where requests
 * overlap or get cancelled. Runtimes and peers are local to a test, but the trust-store load count
 * is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "http/program_clients.hpp"
#include "http/reason_phrase.hpp"
#include "http/sse.hpp"
#include "http/trust_store.hpp"
#include "runtime/task.hpp"
#include "support/fake_server/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::http {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::FakeServer;
using test::ScriptedAnswer;

// The outcome of one request in a form that tests can check after the response is gone. A failure
// while reading the body leaves status and headers filled in and the body empty; a failure before
// the head leaves the status at 0.
struct Got {
  std::uint16_t status = 0;
  std::string body;
  std::optional<Error> error;
  // Separates a failed send() from a failed read_all(), since both end up in the same error field.
  bool failed_before_head = false;
  std::vector<Header> headers;
};

// Client and request are taken by value because the coroutine may run after the caller's
// expression has ended, as it does when a test spawns it; its frame then owns both.
awaitable<Got> fetch(Client client, Request request, std::optional<std::size_t> cap = std::nullopt) {
  Got got;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    got.error = response.error();
    got.failed_before_head = true;
    co_return got;
  }
  // Status and headers are copied before the body is read, so a body that times out or breaks off
  // still shows which head came first.
  got.status = response->status();
  got.headers = response->head().headers;
  auto body = co_await response->read_all(cap);
  if (body)
    got.body = *body;
  else
    got.error = body.error();
  co_return got;
}

// Blocks the calling thread until fetch() is done. A failure of the task itself, as opposed to one
// of the request, is recorded as a test failure and gives an empty Got with status 0 and no error,
// so the checks that follow have a value to look at.
Got run(runtime::Runtime& rt, Client client, Request request, std::optional<std::size_t> cap = std::nullopt) {
  auto result = runtime::block_on(rt, fetch(std::move(client), std::move(request), cap));
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : Got{};
}

Request get(const std::string& url) { return Request{.method = "GET", .url = url}; }

// Polls for something that another thread brings about. It returns as soon as the condition holds,
// and gives up after 20000 sleeps of 1 ms, so at least 20 seconds, which a passing test does not
// spend.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The route is registered without a query, yet the request carries ?x=1: the server matches on the
// path, while its log keeps the whole target.
TEST(HttpClient, SendsJsonAndReadsStatusHeadersAndBody) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  auto answer = test::text_answer(201, "application/json", R"({"ok":true})");
  answer.headers.emplace_back("X-Trace", "abc");
  server.add_answer("POST", "/v1/things", answer);
  Client client(rt.worker_executor(), {.connect_timeout = 5s});
  auto request = json_request("POST", server.url("/v1/things?x=1"), R"({"a":1})");
  request.headers.emplace_back("Authorization", "Bearer k");
  Got got = run(rt, client, request);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(got.body, R"({"ok":true})");
  // The headers go back into a ResponseHead to use its lookup, which ignores case: the server sent
  // X-Trace and the test asks for x-trace.
  ResponseHead head{.headers = got.headers};
  EXPECT_EQ(head.header("x-trace"), "abc");
  EXPECT_EQ(head.header("content-type"), "application/json");

  // The log is a second witness: it shows what arrived at the server, whatever the client believes
  // it sent.
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/things?x=1");
  EXPECT_EQ(log[0].body, R"({"a":1})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer k");
  // No header of our own beyond what HTTP needs.
  EXPECT_FALSE(log[0].has_header("Expect"));
  EXPECT_FALSE(log[0].has_header("User-Agent"));

  // Unknown route, and a body without a type gets no invented Content-Type.
  Got missing = run(rt, client, Request{.method = "PUT", .url = server.url("/nowhere"), .body = "raw"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(server.requests().back().has_header("Content-Type"));
}

// Every answer repeats the target of its own request, so a response handed to the wrong caller
// shows up as a wrong number in the body.
TEST(HttpClient, ManyConcurrentRequestsShareOneClient) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  server.set_handler("GET", "/echo", [](const test::RecordedRequest& r) {
    auto answer = test::text_answer(200, "text/plain", r.target);
    // The delay holds each answer back long enough for requests spawned together to be under way
    // at the same time.
    answer.head_delay = 20ms;
    return answer;
  });
  Client client(rt.worker_executor());
  std::vector<runtime::Task<Got>> tasks;
  for (int i = 0; i < 24; ++i)
    tasks.push_back(runtime::spawn(rt, fetch(client, get(server.url("/echo?n=" + std::to_string(i))))));
  // Joining in index order works whatever order the answers come in, because task i belongs to the
  // request with n=i.
  for (int i = 0; i < 24; ++i) {
    auto got = tasks[i].blocking_join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "/echo?n=" + std::to_string(i));
  }
}

// Each route fails, or dawdles, at a different point, and the test pairs it with a client whose
// limits decide the outcome. The error kind says what went wrong, and failed_before_head says
// whether a head had arrived by then.
TEST(HttpClient, TimeOutsAreToldApartFromConnectAndReadFailures) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  ScriptedAnswer never;
  never.stall_before_head = true;
  server.add_answer("GET", "/never", never);
  ScriptedAnswer stall_body = test::sse_answer({"data: a\n\n"});
  stall_body.stall_after_body = true;
  server.add_answer("GET", "/stall", stall_body);
  ScriptedAnswer cut = test::sse_answer({"data: a\n\n"});
  cut.cut_after_body = true;
  server.add_answer("GET", "/cut", cut);
  // Twenty pieces of 9 bytes, 40 ms apart: 180 bytes over roughly 800 ms. Both limits tried on
  // this route are measured against that length.
  ScriptedAnswer trickle = test::sse_answer(std::vector<std::string>(20, "data: t\n\n"), 40ms);
  server.add_answer("GET", "/trickle", trickle);

  // Nothing before the headers: a time-out of the request.
  Client total(rt.worker_executor(), {.total_timeout = 300ms});
  Got none = run(rt, total, get(server.url("/never")));
  ASSERT_TRUE(none.error);
  EXPECT_TRUE(none.failed_before_head);
  EXPECT_EQ(none.error->kind, ErrorKind::timeout) << none.error->message;

  // A per-request time-out replaces the client's.
  Client lenient(rt.worker_executor(), {.total_timeout = 60s});
  // The client would wait 60 seconds and the request 200 ms; a time-out here can come in
  // reasonable time only from the request's own value.
  Request quick = get(server.url("/never"));
  quick.timeout = 200ms;
  Got quick_got = run(rt, lenient, quick);
  ASSERT_TRUE(quick_got.error);
  EXPECT_EQ(quick_got.error->kind, ErrorKind::timeout);

  // Nobody listening: a connect failure.
  std::uint16_t closed_port;
  {
    boost::asio::io_context io;
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of this
    // block, which leaves a port number that was free a moment ago and has no listener.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  Got refused = run(rt, lenient, get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.failed_before_head);
  EXPECT_EQ(refused.error->kind, ErrorKind::connect) << refused.error->message;

  // Headers, then silence: the idle limit ends the body as a time-out after the headers.
  Client idle(rt.worker_executor(), {.idle_timeout = 300ms});
  // The piece sent before the silence does not save the request: the idle limit counts the time
  // without data, so it runs out 300 ms after the last of it.
  Got stalled = run(rt, idle, get(server.url("/stall")));
  EXPECT_EQ(stalled.status, 200);
  ASSERT_TRUE(stalled.error);
  EXPECT_FALSE(stalled.failed_before_head);
  EXPECT_EQ(stalled.error->kind, ErrorKind::timeout);

  // A connection cut mid-body: a read failure.
  Got broken = run(rt, lenient, get(server.url("/cut")));
  EXPECT_EQ(broken.status, 200);
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->kind, ErrorKind::read) << broken.error->message;

  // Data every 40 ms for 800 ms: an idle limit of 400 ms never fires...
  Client patient(rt.worker_executor(), {.idle_timeout = 400ms});
  Got flowing = run(rt, patient, get(server.url("/trickle")));
  // The streamed message is evaluated only when the expectation fails, so the empty error is not
  // dereferenced on the passing path. The same holds for the other checks written this way.
  EXPECT_FALSE(flowing.error) << flowing.error->message;
  EXPECT_EQ(flowing.body.size(), 20u * 9u);
  // ...but a whole-request limit does, even while data still arrives.
  Client bounded(rt.worker_executor(), {.total_timeout = 300ms});
  // At 40 ms a piece, about seven pieces fit into 300 ms. The head is therefore in, with status
  // 200, when the limit cuts the body off.
  Got cut_short = run(rt, bounded, get(server.url("/trickle")));
  EXPECT_EQ(cut_short.status, 200);
  ASSERT_TRUE(cut_short.error);
  EXPECT_EQ(cut_short.error->kind, ErrorKind::timeout);
}

// Cancellation has to reach through the waiting coroutine to the socket: the task ends with the
// runtime's own error, and the server sees its peer go away.
TEST(HttpClient, CancellingTheWaitingTaskClosesTheConnection) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  ScriptedAnswer never;
  never.stall_before_head = true;
  server.add_answer("GET", "/never", never);
  Client client(rt.worker_executor());
  auto task = runtime::spawn(rt, fetch(client, get(server.url("/never"))));
  // The request must have reached the server before the cancel. Cancelled earlier, the task might
  // not have opened a connection, and there would be no disconnect to count.
  ASSERT_TRUE(eventually([&] { return server.count("GET", "/never") == 1; }));
  task.cancel();
  auto result = task.blocking_join();
  // The failure is in the join result and not in Got::error, because the cancelled fetch() never
  // got to return a Got.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(runtime::kTaskCancelled));
  // The server notices the closed connection on its own time, so the count is polled rather than
  // read once.
  EXPECT_TRUE(eventually([&] { return server.disconnects() == 1; }));
}

// Both clients ask for the same redirecting route on the same server, so the difference in outcome
// comes from the clients alone.
TEST(HttpClient, RedirectPolicyIsPerClient) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  ScriptedAnswer moved = test::text_answer(302, "text/plain", "moved");
  moved.headers.emplace_back("Location", "/target");
  server.add_answer("GET", "/start", moved);
  server.add_answer("GET", "/target", test::text_answer(200, "text/plain", "arrived"));

  Client never_follow = build_platform_client(rt.worker_executor());
  Got direct = run(rt, never_follow, get(server.url("/start")));
  EXPECT_EQ(direct.status, 302);
  EXPECT_EQ(ResponseHead{.headers = direct.headers}.header("Location"), "/target");
  // This check has to come before the following client runs, since that one does visit /target and
  // raises the count.
  EXPECT_EQ(server.count("GET", "/target"), 0u);

  // With default options the client follows, and the relative Location is resolved against the
  // server it came from.
  Client follow(rt.worker_executor());
  Got followed = run(rt, follow, get(server.url("/start")));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
}

// Each client keeps its parsed trust store for later connections: the authority added to one client's
// store must never reach another's, in whichever order their connections come.
TEST(HttpClient, TlsTrustsTheExtraAuthorityOnlyWhenGiven) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server(FakeServer::Tls::on);
  server.add_answer("GET", "/secure", test::text_answer(200, "text/plain", "hello"));
  Client trusting(rt.worker_executor(), {.extra_ca_file = server.ca_file()});
  Client system_only(rt.worker_executor(), {.connect_timeout = 10s});
  // The first round makes each client connect once. In the second, the trusting client connects
  // after a refusal and the other after a success, so a store that leaked between them in either
  // direction would change a result.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Got ok = run(rt, trusting, get(server.url("/secure")));
    EXPECT_FALSE(ok.error) << ok.error->message;
    EXPECT_EQ(ok.body, "hello");

    Got refused = run(rt, system_only, get(server.url("/secure")));
    ASSERT_TRUE(refused.error);
    // A certificate that does not verify counts as a connect failure: the handshake is part of
    // connecting, and no request has been sent yet.
    EXPECT_EQ(refused.error->kind, ErrorKind::connect) << refused.error->message;
  }
  Client later_trusting(rt.worker_executor(), {.extra_ca_file = server.ca_file()});
  Got third = run(rt, later_trusting, get(server.url("/secure")));
  EXPECT_FALSE(third.error) << third.error->message;
  // Two rounds of the trusting client and one request of the later one make three. The refused
  // attempts never became requests, so the server did not log them.
  EXPECT_EQ(server.count("GET", "/secure"), 3u);
}

// The authorities are parsed once per process for every client and connection (each POST opens a
// connection of its own), and again only when the extra file changes on disk.
TEST(HttpClient, TrustedAuthoritiesAreParsedOncePerProcessAndAgainWhenTheirFileChanges) {
  runtime::Runtime rt({.workers = 2});
  FakeServer first(FakeServer::Tls::on);
  FakeServer second(FakeServer::Tls::on);
  for (auto* server : {&first, &second}) server->add_answer("POST", "/p", test::text_answer(200, "text/plain", "ok"));
  // A file of this test alone, so that no earlier test has had it parsed.
  test::TempDir dir;
  // The path stays the same through the whole test while the content behind it changes, which is
  // what makes a cache keyed on the path alone fail here.
  const std::string ca_file = (dir.path() / "authority.pem").string();
  std::filesystem::copy_file(first.ca_file(), ca_file);
  auto post = [](const FakeServer& server) { return Request{.method = "POST", .url = server.url("/p"), .body = "x"}; };

  // The counter covers the process, and earlier tests may have raised it, so the checks below
  // compare differences and not absolute values.
  const auto before = trust_store_loads();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    Client client(rt.worker_executor(), {.total_timeout = 30s, .extra_ca_file = ca_file});
    for (int n = 0; n < 2; ++n) {
      Got got = run(rt, client, post(first));
      EXPECT_FALSE(got.error) << got.error->message;
    }
  }
  // Three clients with two POSTs each. All six trusted the authority, yet the file was parsed for
  // the first one only.
  EXPECT_EQ(first.count("POST", "/p"), 6u);
  EXPECT_EQ(trust_store_loads() - before, 1u);

  // Another authority in the same file: the next connection trusts it, and no longer the first.
  std::filesystem::copy_file(second.ca_file(), ca_file, std::filesystem::copy_options::overwrite_existing);
  Client client(rt.worker_executor(), {.total_timeout = 30s, .extra_ca_file = ca_file});
  Got trusted = run(rt, client, post(second));
  EXPECT_FALSE(trusted.error) << trusted.error->message;
  // The same client is refused by the first server after being accepted by the second: the new
  // content replaces the old authority and is not added to it.
  Got refused = run(rt, client, post(first));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind, ErrorKind::connect) << refused.error->message;
  // One load for the original content and one for the replacement; the refused connection reused
  // the second.
  EXPECT_EQ(trust_store_loads() - before, 2u);

  std::filesystem::remove(ca_file);
  // With the file gone, the request fails as a connect error, even though the authority parsed
  // from it a moment ago would have matched this server.
  Got missing = run(rt, Client(rt.worker_executor(), {.total_timeout = 30s, .extra_ca_file = ca_file}), post(second));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->kind, ErrorKind::connect) << missing.error->message;
}

// The sockets of this process (both ends live here: the client and the fake peers) whose local and
// remote ports match; 0 matches any port.
std::vector<int> sockets_between(std::uint16_t local, std::uint16_t remote) {
  std::vector<int> found;
  // Linux lists a process's open descriptors here, one entry named after each number. The listing
  // includes files, pipes and the descriptor used for the listing itself, which the checks below
  // weed out.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in self{}, peer{};
    socklen_t size = sizeof self;
    // This fails for descriptors that are not sockets, and the family check drops sockets that are
    // not IPv4, whose address would not fit the fields read below.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) != 0 || self.sin_family != AF_INET) continue;
    // The previous call wrote the actual address length into size, so it is set again before the
    // next one.
    size = sizeof peer;
    // A listening socket has no peer and fails here. A search by the server's port therefore finds
    // its accepted connections and not its listener.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if ((local == 0 || ntohs(self.sin_port) == local) && (remote == 0 || ntohs(peer.sin_port) == remote))
      found.push_back(fd);
  }
  return found;
}

// TCP_NODELAY switches Nagle's algorithm off. If the option cannot be read the answer is false, so
// the callers count such a socket as a delaying one instead of passing over it.
bool sends_small_writes_at_once(int fd) {
  int on = 0;
  socklen_t size = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

// A keep-alive HTTP/1.1 peer on a plain socket that leaves Nagle's algorithm on: it takes one
// connection and answers `count` GET requests on it, each head and body in a write of its own.
// At each request it looks at the client's end of the connection.
class NagleKeepAlivePeer {
 public:
  // The constructor returns with the listener already open, so a client may connect at once; the
  // kernel queues the connection until serve() accepts it.
  explicit NagleKeepAlivePeer(int count) : count_(count) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    // The bind asked for port 0, so the port actually given has to be read back before url() can
    // name it.
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    // Started last: serve() uses the listener, the port and the counters, and all of them are set
    // by now.
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a serve() still waiting in accept, which happens if no client ever
  // connected. The listener is closed after the join, so its number cannot be reused while the
  // thread may still touch it.
  ~NagleKeepAlivePeer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int answered() const { return answered_.load(); }
  // Requests at which the client's socket held back small writes (Nagle on).
  int client_delaying() const { return client_delaying_.load(); }
  bool peer_delaying() const { return peer_delaying_.load(); }

 private:
  // Runs on the peer's own thread and accepts a single time. A client that opened a second
  // connection would get no answer on it, so reaching the full count proves that the connection
  // was reused.
  void serve() {
    sockaddr_in client{};
    socklen_t size = sizeof client;
    const int connection = ::accept4(listener_, reinterpret_cast<sockaddr*>(&client), &size, SOCK_CLOEXEC);
    if (connection < 0) return;
    // Records that the accepted socket has kept the system's default. Without that the test would
    // not be exercising a peer that holds small writes back.
    peer_delaying_ = !sends_small_writes_at_once(connection);
    std::string buffer;
    char chunk[4096];
    for (int i = 0; i < count_; ++i) {
      std::size_t end;
      // A GET has no body, so the blank line ends the request. The head may arrive in several
      // reads, hence the search over the whole buffer after each one.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(connection, chunk, sizeof chunk);
        if (n <= 0) {
          ::close(connection);
          return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      // Removes this request together with the four bytes of its blank line and keeps whatever was
      // read beyond it for the next round.
      buffer.erase(0, end + 4);
      // Both ends are in this process, so the ports are given from the client's side: its own port
      // is the local one and the peer's the remote one. The accepted socket has them the other way
      // round and is not matched.
      for (int fd : sockets_between(ntohs(client.sin_port), port_))
        if (!sends_small_writes_at_once(fd)) ++client_delaying_;
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n";
      // Head and body are separate writes on purpose: with Nagle on, the second small write may
      // wait until the first is acknowledged, which is the situation the client has to cope with.
      if (::write(connection, head.data(), head.size()) != static_cast<ssize_t>(head.size())) break;
      if (::write(connection, "ok", 2) != 2) break;
      ++answered_;
    }
    ::close(connection);
  }

  int count_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Written by the serving thread and read by the test thread while both run, hence atomic.
  std::atomic<int> answered_{0}, client_delaying_{0};
  std::atomic<bool> peer_delaying_{false};
};

// A keep-alive exchange of small writes stalls on a delayed acknowledgement when the sending end
// holds small writes back. Our client sends at once, also to a peer that does not; the fake server
// does too.
TEST(HttpClient, SmallWritesGoOutAtOnceOnKeepAliveConnections) {
  runtime::Runtime rt({.workers = 2});
  {
    NagleKeepAlivePeer peer(5);
    Client client(rt.worker_executor(), {.total_timeout = 30s});
    for (int i = 0; i < 5; ++i) {
      Got got = run(rt, client, get(peer.url()));
      ASSERT_FALSE(got.error) << i << ": " << got.error->message;
      EXPECT_EQ(got.body, "ok");
    }
    EXPECT_EQ(peer.answered(), 5);  // all on the one connection the peer takes
    EXPECT_TRUE(peer.peer_delaying()) << "the raw peer should keep Nagle's algorithm on";
    EXPECT_EQ(peer.client_delaying(), 0);
  }

  FakeServer server;
  std::atomic<int> server_ends{0}, server_delaying{0};
  server.set_handler("GET", "/look", [&](const test::RecordedRequest&) {
    // A remote port of 0 matches any client, so this finds the server's ends of its open
    // connections. It has to happen inside the handler, while the connection being answered is
    // certainly open.
    for (int fd : sockets_between(server.port(), 0)) {
      ++server_ends;
      if (!sends_small_writes_at_once(fd)) ++server_delaying;
    }
    return test::sse_answer({"data: a\n\n", "data: b\n\n"});
  });
  Client client(rt.worker_executor(), {.total_timeout = 30s});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(run(rt, client, get(server.url("/look"))).error);
  EXPECT_EQ(server.connections(), 1u);
  // Three requests each saw at least the connection they came on. Without this lower bound, a
  // search that found no socket would make the zero below meaningless.
  EXPECT_GE(server_ends.load(), 3);
  EXPECT_EQ(server_delaying.load(), 0);
}

// A peer that closes a kept-alive connection instead of answering: the library tries a repeatable
// request again on a new connection, but a POST may already have been acted on, so it is sent once
// and its caller hears that the answer was lost.
TEST(HttpClient, ARequestThatMayHaveBeenActedOnIsNeverSentTwice) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  server.add_answer("GET", "/warm", test::text_answer(200, "text/plain", "ok"));
  ScriptedAnswer dropped;
  dropped.close_before_head = true;
  server.add_answer("POST", "/act", dropped);
  // Answers added to one route are used in order: the first GET is dropped and the second gets the
  // text. The lone answer of /warm serves both requests made to it.
  server.add_answer("GET", "/read", dropped);
  server.add_answer("GET", "/read", test::text_answer(200, "text/plain", "read"));
  Client client(rt.worker_executor(), {.total_timeout = 30s});

  // Leaves an open connection behind for the next request to reuse. A drop on a reused connection
  // is the case in which an HTTP library would quietly send again.
  ASSERT_FALSE(run(rt, client, get(server.url("/warm"))).error);
  Got act = run(rt, client, json_request("POST", server.url("/act"), "{}"));
  ASSERT_TRUE(act.error);
  EXPECT_TRUE(act.failed_before_head);
  EXPECT_EQ(server.count("POST", "/act"), 1u);

  // A GET on a kept-alive connection is still repeated when the peer dropped it.
  ASSERT_FALSE(run(rt, client, get(server.url("/warm"))).error);
  Got read = run(rt, client, get(server.url("/read")));
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.body, "read");
  // The dropped attempt and the repeated one. The caller saw one successful response and nothing
  // of the first.
  EXPECT_EQ(server.count("GET", "/read"), 2u);
}

// A header value can never add header lines of its own, nor be cut short by a NUL.
TEST(HttpClient, HeadersWithLineBreaksOrNulsAreNotSent) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  server.add_answer("GET", "/h", test::text_answer(200, "text/plain", "ok"));
  Client client(rt.worker_executor(), {.total_timeout = 30s});
  for (const std::string& value : {std::string("Bearer k\r\nX-Injected: yes"), std::string("Bearer k\nX: y"),
                                  std::string("Bearer k\0tail", 13)}) {
    // The third value is built with an explicit length of 13: eight characters, the NUL and four
    // more. Built from the bare literal it would end at the NUL and be an ordinary valid value.
    Request request = get(server.url("/h"));
    request.headers.emplace_back("Authorization", value);
    Got got = run(rt, client, std::move(request));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind, ErrorKind::other);
  }
  // The refusal comes before anything is sent, so the server's log stays empty even though the
  // route exists.
  EXPECT_EQ(server.requests().size(), 0u);
  // A tab is a control character too, but it is allowed inside a header value, so the check must
  // not refuse control characters wholesale.
  Request plain = get(server.url("/h"));
  plain.headers.emplace_back("Authorization", "Bearer k\tk");
  EXPECT_EQ(run(rt, client, std::move(plain)).status, 200);
}

// Raw bytes mid-response go out as they are: as a chunk of their own making, as a torn chunk, and
// as a record that breaks the TLS layer.
TEST(HttpClient, RawBytesMidResponseReachTheClientUnframed) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  ScriptedAnswer framed_by_hand = test::sse_answer({"data: a\n\n"});
  // A complete chunk written by hand: the length 9 in hex, the nine bytes of the event and the
  // closing line break. If the server framed it again, the length line would turn up in the body.
  framed_by_hand.body.push_back(test::raw_piece("9\r\ndata: b\n\n\r\n"));
  server.add_answer("GET", "/hand", framed_by_hand);
  ScriptedAnswer torn = test::sse_answer({"data: a\n\n"});
  // Chunk lengths are hexadecimal and zz is not, so the client has to give up in the middle of the
  // body, after a good head.
  torn.body.push_back(test::raw_piece("zz\r\nnot a chunk\r\n"));
  server.add_answer("GET", "/torn", torn);
  Client client(rt.worker_executor(), {.total_timeout = 30s});

  Got hand = run(rt, client, get(server.url("/hand")));
  EXPECT_FALSE(hand.error) << hand.error->message;
  EXPECT_EQ(hand.body, "data: a\n\ndata: b\n\n");
  Got broken = run(rt, client, get(server.url("/torn")));
  EXPECT_EQ(broken.status, 200);
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->kind, ErrorKind::read) << broken.error->message;

  FakeServer tls(FakeServer::Tls::on);
  // The record's header announces 0x20 bytes and 32 follow, so the client receives it whole and
  // fails on decrypting it, not on waiting for more.
  ScriptedAnswer corrupt = test::sse_answer({"data: a\n\n"});
  // An application-data record whose content no key made.
  corrupt.body.push_back(test::raw_piece(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x')));
  tls.add_answer("GET", "/corrupt", corrupt);
  Client trusting(rt.worker_executor(), {.total_timeout = 30s, .extra_ca_file = tls.ca_file()});
  Got refused = run(rt, trusting, get(tls.url("/corrupt")));
  EXPECT_EQ(refused.status, 200);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind, ErrorKind::read) << refused.error->message;
}

TEST(HttpClient, BodyCapAndSlowReaderBackPressure) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  server.add_answer("GET", "/big", test::sized_answer(3 << 20, 64 << 10, "application/octet-stream"));
  Client client(rt.worker_executor());
  // The cap is 1 MiB and the body 3 MiB, so read_all() has to stop partway and report the size as
  // its own kind of error, apart from a broken read.
  Got capped = run(rt, client, get(server.url("/big")), 1 << 20);
  ASSERT_TRUE(capped.error);
  EXPECT_EQ(capped.error->kind, ErrorKind::too_large);
  // A reader slower than the peer still gets every byte (the transfer pauses and resumes).
  auto slow = runtime::block_on(rt, [](Client c, std::string url) -> awaitable<std::size_t> {
    Request request = get(url);
    auto response = co_await c.send(std::move(request));
    std::size_t total = 0;
    while (true) {
      auto chunk = co_await response->next_chunk();
      // An empty result is a failure and an empty optional inside it is the end of the body. Both
      // simply stop the loop, because lost bytes show in the total.
      if (!chunk || !*chunk) break;
      total += (*chunk)->size();
      // The first 2 MiB are taken at full speed. After that every chunk costs a pause of 1 ms, so
      // the peer gets ahead of the reader in mid-transfer.
      if (total < (2 << 20)) continue;
      std::this_thread::sleep_for(1ms);
    }
    co_return total;
  }(client, server.url("/big")));
  EXPECT_EQ(slow.value(), std::size_t{3} << 20);
}

// The test server's owner bounds its log of requests: the latest ones stay, older ones go, and a
// bound of none keeps nothing while every request is still answered.
TEST(HttpClient, TheTestServersLogKeepsAsManyRequestsAsItsOwnerSays) {
  runtime::Runtime rt({.workers = 2});
  Client client(rt.worker_executor(), {.connect_timeout = 5s});
  for (std::size_t limit : {std::size_t{0}, std::size_t{2}}) {
    // A new server for each limit starts with an empty log, while the client is shared by both
    // rounds.
    FakeServer::Options options;
    options.request_log_limit = limit;
    FakeServer server(options);
    server.add_answer("POST", "/v1/things", test::text_answer(200, "text/plain", "ok"));
    for (int n = 0; n < 5; ++n)
      EXPECT_EQ(run(rt, client, json_request("POST", server.url("/v1/things"), std::to_string(n))).status, 200) << n;
    auto log = server.requests();
    ASSERT_EQ(log.size(), limit);
    // count() is taken from the log, so it too stops at the limit although five requests were
    // answered.
    EXPECT_EQ(server.count("POST", "/v1/things"), limit);
    if (limit == 2) {
      // The bodies are 0 to 4 in order; with room for two, 3 and 4 remain, oldest first.
      EXPECT_EQ(log[0].body, "3");
      EXPECT_EQ(log[1].body, "4");
    }
  }
}

// The last line shows the fallback: a code without a phrase keeps its number and gets a fixed
// placeholder.
TEST(ReasonPhrase, OwnTable) {
  EXPECT_EQ(status_with_phrase(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_phrase(401), "401 Unauthorized");
  EXPECT_EQ(status_with_phrase(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_phrase(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_phrase(599), "599 <unknown status code>");
}

// --- event streams over the wire ---

struct StreamResult {
  std::vector<std::string> data;
  // Holds either a failed send, marked with the prefix "send: ", or the text of an error item from
  // the stream; the prefix tells the two apart.
  std::string error;
  std::uint16_t status = 0;
};

// Collects the data of the events until the stream ends or [DONE] arrives. Event types and ids are
// not kept, so tests of those belong to the parser.
awaitable<StreamResult> read_stream(Client client, std::string url, StreamGuard guard = {}) {
  StreamResult out;
  Request request = get(url);
  auto response = co_await client.send(std::move(request));
  if (!response) {
    out.error = "send: " + response.error().message;
    co_return out;
  }
  out.status = response->status();
  // The stream takes the response over, so the status has to be read before this line. The guard
  // travels with it and bounds the bytes it will accept.
  EventStream stream(std::move(*response), guard);
  while (auto item = co_await stream.next()) {
    if (auto* event = std::get_if<SseEvent>(&*item)) {
      out.data.push_back(event->data);
      // Leaves the rest of the body unread. The stream is destroyed when the coroutine ends, and
      // that gives up the connection.
      if (event->data == "[DONE]") break;
    } else {
      // An error is an item like any other and does not leave the loop; the loop ends when next()
      // has nothing more to give.
      out.error = std::get<std::string>(*item);
    }
  }
  co_return out;
}

TEST(EventStream, ChunkedAnswerBecomesEventsAndDoneEndsReading) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  // The pieces are cut at awkward places: the two bytes of one character fall into different
  // pieces, an event's type and data do as well, and the line ends are mixed. The event after
  // [DONE] must not appear in the result.
  server.add_answer("GET", "/sse",
                    test::sse_answer({"\xEF\xBB\xBF: hi\r\n", "data: {\"d\":\"gr\xC3", "\xBC\"}\r\n\r\nevent: x\n",
                                      "data: 2\n\n", "data: [DONE]\n\n", "data: after\n\n"},
                                     10ms));
  Client client(rt.worker_executor(), {.idle_timeout = 10s});
  auto got = runtime::block_on(rt, read_stream(client, server.url("/sse")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error, "");
  EXPECT_EQ(got->data, (std::vector<std::string>{"{\"d\":\"gr\xC3\xBC\"}", "2", "[DONE]"}));
}

TEST(EventStream, EventsFlowBeforeTheBodyEndsAndDroppingTheStreamCloses) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  ScriptedAnswer open_ended = test::sse_answer({"data: 1\n\n", "data: [DONE]\n\n"});
  open_ended.stall_after_body = true;  // the body never ends: only streaming can see the events
  server.add_answer("GET", "/open", open_ended);
  Client client(rt.worker_executor());
  auto got = runtime::block_on(rt, read_stream(client, server.url("/open")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, (std::vector<std::string>{"1", "[DONE]"}));
  // The server would hold this connection open forever, so the disconnect can only come from the
  // client dropping its stream.
  EXPECT_TRUE(eventually([&] { return server.disconnects() == 1; }));
}

TEST(EventStream, SizeGuardAndTransportErrorsBecomeItems) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  // The default limit is 8 MiB, 8,388,608 bytes. One body meets it exactly and the next is one
  // byte longer, which pins down that the limit itself is still admitted.
  server.add_answer("GET", "/exact", test::sized_answer(8'388'608, 1 << 16));
  server.add_answer("GET", "/over", test::sized_answer(8'388'609, 1 << 16));
  ScriptedAnswer cut = test::sse_answer({"data: 1\n\n", "data: par"});
  cut.cut_after_body = true;
  server.add_answer("GET", "/cut", cut);
  server.add_answer("GET", "/bad", test::sse_answer({"data: 1\n\ndata: \xFF\n\n"}));
  Client client(rt.worker_executor());

  auto exact = runtime::block_on(rt, read_stream(client, server.url("/exact")));
  EXPECT_EQ(exact->error, "");
  auto over = runtime::block_on(rt, read_stream(client, server.url("/over")));
  EXPECT_EQ(over->error, "Transport error: Capture response exceeded the stream limit");
  auto broken = runtime::block_on(rt, read_stream(client, server.url("/cut")));
  // The second event was cut off after "data: par". It is not delivered as a shortened event; the
  // reader gets a transport error in its place.
  EXPECT_EQ(broken->data, std::vector<std::string>{"1"});
  EXPECT_TRUE(broken->error.starts_with("Transport error: ")) << broken->error;
  auto bad = runtime::block_on(rt, read_stream(client, server.url("/bad")));
  // Both events arrive in one piece, and the good one is still handed out before the error that
  // follows it.
  EXPECT_EQ(bad->data, std::vector<std::string>{"1"});
  EXPECT_TRUE(bad->error.starts_with("UTF8 error: ")) << bad->error;
}

}  // namespace
}  // namespace tolvek::http
