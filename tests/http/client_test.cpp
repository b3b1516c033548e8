#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "http/clients.hpp"
#include "http/reason_phrase.hpp"
#include "http/sse.hpp"
#include "runtime/task.hpp"
#include "support/fake_server/fake_server.hpp"

namespace tolvek::http {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::FakeServer;
using test::ScriptedAnswer;

struct Got {
  std::uint16_t status = 0;
  std::string body;
  std::optional<Error> error;
  bool failed_before_head = false;
  std::vector<Header> headers;
};

awaitable<Got> fetch(Client client, Request request, std::optional<std::size_t> cap = std::nullopt) {
  Got got;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    got.error = response.error();
    got.failed_before_head = true;
    co_return got;
  }
  got.status = response->status();
  got.headers = response->head().headers;
  auto body = co_await response->read_all(cap);
  if (body)
    got.body = *body;
  else
    got.error = body.error();
  co_return got;
}

Got run(runtime::Runtime& rt, Client client, Request request, std::optional<std::size_t> cap = std::nullopt) {
  auto result = runtime::block_on(rt, fetch(std::move(client), std::move(request), cap));
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? *result : Got{};
}

Request get(const std::string& url) { return Request{.method = "GET", .url = url}; }

template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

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
  ResponseHead head{.headers = got.headers};
  EXPECT_EQ(head.header("x-trace"), "abc");
  EXPECT_EQ(head.header("content-type"), "application/json");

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

TEST(HttpClient, ManyConcurrentRequestsShareOneClient) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  server.set_handler("GET", "/echo", [](const test::RecordedRequest& r) {
    auto answer = test::text_answer(200, "text/plain", r.target);
    answer.head_delay = 20ms;
    return answer;
  });
  Client client(rt.worker_executor());
  std::vector<runtime::Task<Got>> tasks;
  for (int i = 0; i < 24; ++i)
    tasks.push_back(runtime::spawn(rt, fetch(client, get(server.url("/echo?n=" + std::to_string(i))))));
  for (int i = 0; i < 24; ++i) {
    auto got = tasks[i].blocking_join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "/echo?n=" + std::to_string(i));
  }
}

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
  Request quick = get(server.url("/never"));
  quick.timeout = 200ms;
  Got quick_got = run(rt, lenient, quick);
  ASSERT_TRUE(quick_got.error);
  EXPECT_EQ(quick_got.error->kind, ErrorKind::timeout);

  // Nobody listening: a connect failure.
  std::uint16_t closed_port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  Got refused = run(rt, lenient, get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.failed_before_head);
  EXPECT_EQ(refused.error->kind, ErrorKind::connect) << refused.error->message;

  // Headers, then silence: the idle limit ends the body as a time-out after the headers.
  Client idle(rt.worker_executor(), {.idle_timeout = 300ms});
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
  EXPECT_FALSE(flowing.error) << flowing.error->message;
  EXPECT_EQ(flowing.body.size(), 20u * 9u);
  // ...but a whole-request limit does, even while data still arrives.
  Client bounded(rt.worker_executor(), {.total_timeout = 300ms});
  Got cut_short = run(rt, bounded, get(server.url("/trickle")));
  EXPECT_EQ(cut_short.status, 200);
  ASSERT_TRUE(cut_short.error);
  EXPECT_EQ(cut_short.error->kind, ErrorKind::timeout);
}

TEST(HttpClient, CancellingTheWaitingTaskClosesTheConnection) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  ScriptedAnswer never;
  never.stall_before_head = true;
  server.add_answer("GET", "/never", never);
  Client client(rt.worker_executor());
  auto task = runtime::spawn(rt, fetch(client, get(server.url("/never"))));
  ASSERT_TRUE(eventually([&] { return server.count("GET", "/never") == 1; }));
  task.cancel();
  auto result = task.blocking_join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(runtime::kTaskCancelled));
  EXPECT_TRUE(eventually([&] { return server.disconnects() == 1; }));
}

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
  EXPECT_EQ(server.count("GET", "/target"), 0u);

  Client follow(rt.worker_executor());
  Got followed = run(rt, follow, get(server.url("/start")));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
}

TEST(HttpClient, TlsTrustsTheExtraAuthorityOnlyWhenGiven) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server(FakeServer::Tls::on);
  server.add_answer("GET", "/secure", test::text_answer(200, "text/plain", "hello"));
  Client trusting(rt.worker_executor(), {.extra_ca_file = server.ca_file()});
  Got ok = run(rt, trusting, get(server.url("/secure")));
  EXPECT_FALSE(ok.error) << ok.error->message;
  EXPECT_EQ(ok.body, "hello");

  Client system_only(rt.worker_executor(), {.connect_timeout = 10s});
  Got refused = run(rt, system_only, get(server.url("/secure")));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind, ErrorKind::connect) << refused.error->message;
  EXPECT_EQ(server.count("GET", "/secure"), 1u);
}

TEST(HttpClient, BodyCapAndSlowReaderBackPressure) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
  server.add_answer("GET", "/big", test::sized_answer(3 << 20, 64 << 10, "application/octet-stream"));
  Client client(rt.worker_executor());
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
      if (!chunk || !*chunk) break;
      total += (*chunk)->size();
      if (total < (2 << 20)) continue;
      std::this_thread::sleep_for(1ms);
    }
    co_return total;
  }(client, server.url("/big")));
  EXPECT_EQ(slow.value(), std::size_t{3} << 20);
}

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
  std::string error;
  std::uint16_t status = 0;
};

awaitable<StreamResult> read_stream(Client client, std::string url, StreamGuard guard = {}) {
  StreamResult out;
  Request request = get(url);
  auto response = co_await client.send(std::move(request));
  if (!response) {
    out.error = "send: " + response.error().message;
    co_return out;
  }
  out.status = response->status();
  EventStream stream(std::move(*response), guard);
  while (auto item = co_await stream.next()) {
    if (auto* event = std::get_if<SseEvent>(&*item)) {
      out.data.push_back(event->data);
      if (event->data == "[DONE]") break;
    } else {
      out.error = std::get<std::string>(*item);
    }
  }
  co_return out;
}

TEST(EventStream, ChunkedAnswerBecomesEventsAndDoneEndsReading) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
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
  EXPECT_TRUE(eventually([&] { return server.disconnects() == 1; }));
}

TEST(EventStream, SizeGuardAndTransportErrorsBecomeItems) {
  runtime::Runtime rt({.workers = 2});
  FakeServer server;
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
  EXPECT_EQ(broken->data, std::vector<std::string>{"1"});
  EXPECT_TRUE(broken->error.starts_with("Transport error: ")) << broken->error;
  auto bad = runtime::block_on(rt, read_stream(client, server.url("/bad")));
  EXPECT_EQ(bad->data, std::vector<std::string>{"1"});
  EXPECT_TRUE(bad->error.starts_with("UTF8 error: ")) << bad->error;
}

}  // namespace
}  // namespace tolvek::http
