// The provider request code on its hot path:
// - the latency it adds from the moment the provider sends the first byte of an answer event to
//   the moment the first progress message with that text leaves (median and p99 over the runs);
// - streaming throughput: events per second of one long answer on a runtime with one worker thread;
// - 100 streams held at once on one worker thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <istream>
#include <sys/socket.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "autopilot/capture_stream/capture_request.hpp"
#include "http/program_clients.hpp"
#include "runtime/task.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace {

using namespace tolvek;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::tcp;

// The text is pasted into the JSON string without escaping, so callers must pass text with no
// quotes, backslashes or line breaks. The blank line at the end is what closes a server-sent
// event.
std::string chat_event(const std::string& text) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":null}]}\n\n";
}

// The end of each answer in the order a chat stream gives it: the finish reason, then a usage
// event whose choices are empty, then the [DONE] marker.
const std::string kTail =
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":2,\"total_tokens\":12}}\n\n"
    "data: [DONE]\n\n";

// One piece of an HTTP chunked body: the size in hexadecimal, then the bytes. 26 bytes are
// announced as "1a"; the closing line break is not counted. Empty input would give the zero chunk
// that ends the body.
std::string chunk(const std::string& bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); }

// A provider that notes the instant just before it writes the first event of each answer. Plain
// blocking sockets on their own threads, kept-alive connections as real providers keep them, and no
// Nagle delay on its writes (which would measure the kernel's delayed ACK, not our code).
class TimedProvider {
 public:
  // Port 0 lets the system choose a free port, which base_url() reads back from the acceptor. The
  // thread starts in the constructor's body, when all the members it uses are already initialised.
  TimedProvider() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { run(); });
  }
  ~TimedProvider() {
    stopping_ = true;
    boost::system::error_code ec;
    // Wakes the blocked accept (closing the descriptor alone does not).
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ec);
    {
      std::lock_guard lock(mutex_);
      // Shutting a socket down ends a read its serve() thread is blocked in, while the descriptor
      // stays open for that thread until it has been joined.
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    // The accept thread is joined first because it is the one that appends to connections_; after
    // that the vector can be walked without the lock.
    if (thread_.joinable()) thread_.join();
    for (auto& t : connections_) t.join();
  }
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port()); }
  Clock::time_point last_first_byte() {
    std::lock_guard lock(mutex_);
    return first_byte_;
  }

 private:
  void run() {
    while (!stopping_) {
      auto socket = std::make_unique<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec) return;
      std::lock_guard lock(mutex_);
      socket->set_option(tcp::no_delay(true), ec);
      // The thread gets a plain pointer to the socket on the heap: when sockets_ grows, only the
      // unique_ptrs move, so the reference held by serve() stays valid.
      tcp::socket* s = socket.get();
      sockets_.push_back(std::move(socket));
      connections_.emplace_back([this, s] { serve(*s); });
    }
  }

  void serve(tcp::socket& socket) {
    asio::streambuf in;
    boost::system::error_code ec;
    while (!stopping_) {
      std::size_t n = asio::read_until(socket, in, "\r\n\r\n", ec);
      if (ec) return;
      // read_until may have buffered bytes past the blank line, so only the first n are the head;
      // what remains after consume is the start of the body.
      std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
      in.consume(n);
      std::size_t length = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
      // Reads only the part of the body not yet buffered: with a length of 100 and 30 bytes
      // already here, 70 more. Leaving body bytes unread would mix them into the next request's
      // head on this kept-alive connection.
      if (in.size() < length) asio::read(socket, in, asio::transfer_exactly(length - in.size()), ec);
      if (ec) return;
      in.consume(length);
      asio::write(socket,
                  asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                           "Transfer-Encoding: chunked\r\n\r\n")),
                  ec);
      // Let the client settle into waiting for the body, then time the first event's bytes.
      std::this_thread::sleep_for(2ms);
      const std::string first = chunk(chat_event("first"));
      {
        std::lock_guard lock(mutex_);
        // Stamped after the pause and after the chunk is built, so neither counts as latency; the
        // provider's own write does.
        first_byte_ = Clock::now();
      }
      asio::write(socket, asio::buffer(first), ec);
      // The zero chunk ends the body without closing the connection, so the loop can wait for the
      // next request on it.
      asio::write(socket, asio::buffer(chunk(chat_event(" rest")) + chunk(kTail) + "0\r\n\r\n"), ec);
      if (ec) return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
  std::mutex mutex_;
  Clock::time_point first_byte_;
  std::atomic<bool> stopping_{false};
};

// The host is a base URL with its scheme, since the path is appended directly. The recorder
// discards what it is given, so no record keeping of the benchmark's own is measured.
autopilot::ProviderRequest request_to(http::Client client, const std::string& host,
                                      autopilot::AnswerTextSink progress) {
  return autopilot::ProviderRequest{
      .client = std::move(client),
      .target = autopilot::ProviderRequestTarget{.provider = autopilot::AiProvider::groq, .model = "qwen/qwen3.6-27b",
                                                 .api_key = "key"},
      .body = boost::json::object{{"model", "qwen/qwen3.6-27b"}},
      .style = autopilot::ApiStyle::chat_completions,
      .endpoint = host + "/openai/v1/chat/completions",
      .operation_id = "bench",
      .stage = "capture_primary",
      .progress = std::move(progress),
      .timeout = 60s,
      .recorder = [](boost::json::object) {}};
}

// Nearest rank on a sorted copy, so the caller's order is kept. For 300 values, p = 0.99 gives
// 0.99 * 299 + 0.5 = 296.51, so index 296; p = 0.5 gives index 150. No values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_FirstByteToFirstProgress(benchmark::State& state) {
  TimedProvider provider;
  runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
  http::Client client(rt.worker_executor(), http::analysis_client_options());
  std::vector<double> latencies_us;
  std::size_t failures = 0;
  for (auto _ : state) {
    std::atomic<bool> seen{false};
    Clock::time_point first_progress;
    auto progress = [&](std::string_view text, bool reset) {
      // Only the first call that carries text is timed; resets and empty texts do not count, and
      // the exchange keeps later calls from overwriting the instant.
      if (!reset && !text.empty() && !seen.exchange(true)) first_progress = Clock::now();
    };
    auto result = runtime::block_on(rt, autopilot::stream_capture_response(request_to(client, provider.base_url(), progress)));
    // Both the outer result and the one inside it must hold a value. A failed run adds no latency,
    // so the percentiles cover successful runs only and the failures counter tells how many are
    // absent.
    if (!result || !*result) {
      ++failures;
      continue;
    }
    // Runs follow one another, so the provider's last stamp belongs to the request that has just
    // ended.
    latencies_us.push_back(std::chrono::duration<double, std::micro>(first_progress - provider.last_first_byte()).count());
  }
  state.counters["median_us"] = percentile(latencies_us, 0.5);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["failures"] = static_cast<double>(failures);
}
// A fixed count gives the percentiles a known sample size. The time per iteration includes the
// provider's 2 ms pause, so the latency is to be read from the counters.
BENCHMARK(BM_FirstByteToFirstProgress)->Iterations(300)->Unit(benchmark::kMillisecond);

// range(0): events in the answer.
void BM_StreamThroughputOneWorker(benchmark::State& state) {
  const auto events = static_cast<std::size_t>(state.range(0));
  test::FakeProvider fake;
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t i = 0; i < events; ++i) {
    piece += chat_event(fmt::format("tok{}", i % 10));
    // Packs events into pieces just over 16 KiB, so that the fake provider's work per event stays
    // small. An event here is 81 bytes, so a piece closes at 203 events, and 20000 events make 98
    // such pieces and a last one of 106 with the tail.
    if (piece.size() > 16 * 1024) pieces.push_back(std::move(piece)), piece.clear();
  }
  pieces.push_back(piece + kTail);
  fake.answer(test::provider_paths::groq_chat, test::sse_answer(pieces));
  runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
  http::Client client(rt.worker_executor(), http::analysis_client_options());
  std::size_t delivered = 0, failures = 0;
  for (auto _ : state) {
    std::size_t messages = 0;
    auto result = runtime::block_on(rt, autopilot::stream_capture_response(request_to(
                                            client, fake.base_url(), [&](std::string_view, bool) { ++messages; })));
    if (!result || !*result) ++failures;
    delivered += messages;
  }
  // The rate counts calls of the progress sink, not events sent.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}
// Real time is needed for the rate: the work happens on the runtime's worker while this thread
// mostly waits.
BENCHMARK(BM_StreamThroughputOneWorker)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared by all streams of a benchmark, across its iterations. It must outlive them, since they
// hold a plain pointer to it.
struct StreamCounts {
  std::atomic<std::size_t> in_flight{0}, peak{0}, completed{0}, failed{0}, messages{0};
};

// One stream, counted as in flight from its first piece of text to its end.
asio::awaitable<Result<std::string>> tracked_stream(http::Client client, std::string host, StreamCounts* counts) {
  // Shared between the progress callback, which is moved into the request, and this coroutine,
  // which reads it after the stream ends.
  auto started = std::make_shared<bool>(false);
  auto progress = [counts, started](std::string_view, bool reset) {
    counts->messages.fetch_add(1, std::memory_order_relaxed);
    if (reset || *started) return;
    *started = true;
    std::size_t now = counts->in_flight.fetch_add(1) + 1, seen = counts->peak.load();
    // Raises the peak to now unless another stream has already set a higher one; a failed exchange
    // reloads seen, so the comparison is repeated with the current peak.
    while (now > seen && !counts->peak.compare_exchange_weak(seen, now)) {
    }
  };
  auto request = request_to(std::move(client), host, progress);
  auto result = co_await autopilot::stream_capture_response(std::move(request));
  // A stream that ended before any text was never added, so subtracting it would wrap the unsigned
  // count.
  if (*started) counts->in_flight.fetch_sub(1);
  (result ? counts->completed : counts->failed).fetch_add(1);
  co_return result;
}

// range(0): concurrent streams, each 40 events 5 ms apart, all on one worker thread.
void BM_ConcurrentProviderStreamsOneWorker(benchmark::State& state) {
  const auto streams = static_cast<std::size_t>(state.range(0));
  test::FakeProvider fake;
  std::vector<std::string> pieces;
  // 40 events 5 ms apart keep a stream open for about 200 ms, long enough for the streams to
  // overlap.
  for (int i = 0; i < 40; ++i) pieces.push_back(chat_event(fmt::format("t{}", i)));
  pieces.push_back(kTail);
  fake.answer(test::provider_paths::groq_chat, test::sse_answer(pieces, 5ms));
  runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
  http::Client client(rt.worker_executor(), http::analysis_client_options());
  StreamCounts counts;
  for (auto _ : state) {
    std::vector<runtime::Task<Result<std::string>>> tasks;
    for (std::size_t i = 0; i < streams; ++i)
      tasks.push_back(runtime::spawn(rt, tracked_stream(client, fake.base_url(), &counts)));
    // Joining starts only after all streams are spawned; joining inside the loop above would run
    // them one at a time.
    for (auto& t : tasks) (void)t.blocking_join();
  }
  // Totals over all iterations: three iterations of 100 streams would show 300. The peak is the
  // highest of any iteration.
  state.counters["streams_completed"] = static_cast<double>(counts.completed.load());
  state.counters["streams_failed"] = static_cast<double>(counts.failed.load());
  state.counters["peak_concurrent"] = static_cast<double>(counts.peak.load());
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(counts.messages.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcurrentProviderStreamsOneWorker)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
