// Many concurrent event streams read by a runtime with a single worker thread: the client's multi
// handle, every stream's reader and the event parsing all share that one thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/sse.hpp"
#include "runtime/task.hpp"
#include "support/fake_server/fake_server.hpp"

namespace {

using namespace tolvek;
using namespace std::chrono_literals;

// One instance is shared by every stream of a run and is not reset between iterations, so the
// totals cover all of them. `peak` holds the highest value `in_flight` has reached.
struct Counts {
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> completed{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> in_flight{0};
  std::atomic<std::size_t> peak{0};
};

// `client` and `url` are taken by value so that they live in the coroutine frame across
// suspensions. `counts` is a reference and must outlive the task, which the joins in the benchmark
// ensure.
boost::asio::awaitable<void> read_one(http::Client client, std::string url, Counts& counts) {
  http::Request request{.url = url};
  auto response = co_await client.send(std::move(request));
  if (!response) {
    counts.failed.fetch_add(1);
    co_return;
  }
  std::size_t now = counts.in_flight.fetch_add(1) + 1;
  std::size_t peak = counts.peak.load();
  // Raises the peak without a lock. A failed exchange reloads `peak`, so with now = 5 and a peak
  // that has meanwhile become 6 the loop ends and 6 stays.
  while (now > peak && !counts.peak.compare_exchange_weak(peak, now)) {
  }
  http::EventStream stream(std::move(*response));
  bool ok = false;
  // Only a `[DONE]` event makes the stream count as completed. An end of stream or an item that is
  // not an event leaves `ok` false, and the stream counts as failed.
  while (auto item = co_await stream.next()) {
    auto* event = std::get_if<http::SseEvent>(&*item);
    if (!event) break;
    if (event->data == "[DONE]") {
      ok = true;
      break;
    }
    counts.events.fetch_add(1, std::memory_order_relaxed);
  }
  counts.in_flight.fetch_sub(1);
  (ok ? counts.completed : counts.failed).fetch_add(1);
}

// range(0): concurrent streams; range(1): gap between events in ms (0: as fast as possible).
void BM_ConcurrentSseStreamsOneWorker(benchmark::State& state) {
  const auto streams = static_cast<std::size_t>(state.range(0));
  const auto gap = std::chrono::milliseconds(state.range(1));
  constexpr int kEvents = 40;
  test::FakeServer server;
  std::vector<std::string> pieces;
  for (int i = 0; i < kEvents; ++i)
    pieces.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"token " + std::to_string(i) + "\"}}]}\n\n");
  pieces.push_back("data: [DONE]\n\n");
  server.add_answer("GET", "/stream", test::sse_answer(pieces, gap));

  runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
  http::Client client(rt.worker_executor(), {.connect_timeout = 10s, .idle_timeout = 60s});
  Counts counts;
  for (auto _ : state) {
    std::vector<runtime::Task<void>> tasks;
    tasks.reserve(streams);
    for (std::size_t i = 0; i < streams; ++i)
      tasks.push_back(runtime::spawn(rt, read_one(client, server.url("/stream"), counts)));
    // Waiting for each task makes an iteration last until its slowest stream has ended.
    for (auto& t : tasks) (void)t.blocking_join();
  }
  state.counters["streams_completed"] = benchmark::Counter(static_cast<double>(counts.completed.load()));
  state.counters["streams_failed"] = benchmark::Counter(static_cast<double>(counts.failed.load()));
  state.counters["peak_concurrent"] = benchmark::Counter(static_cast<double>(counts.peak.load()));
  // As a rate, the total is divided by the elapsed time. With 128 streams, 40 events and 3
  // iterations the total is 15,360; the closing `[DONE]` is not counted.
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(counts.events.load()), benchmark::Counter::kIsRate);
  if (counts.failed.load() != 0) state.SkipWithError("some streams failed");
}

// Wall time is used because the benchmark's own thread mostly waits in the joins, so its CPU time
// would say little.
BENCHMARK(BM_ConcurrentSseStreamsOneWorker)
    ->Args({128, 25})
    ->Args({128, 0})
    ->Args({256, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
