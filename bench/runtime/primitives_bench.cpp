// Costs of the runtime's primitives on the uncontended and the hand-over paths.

#include <benchmark/benchmark.h>

#include "runtime/channel.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"

namespace {

using namespace tolvek;

// Times two primitives per item: 1000 lock and unlock pairs by one coroutine with no rival, and
// 10000 ints handed from a spawned coroutine to the one block_on waits for. Rates use wall-clock
// time, not the calling thread's CPU time.
void BM_MutexLockUnlockUncontended(benchmark::State& state) {
  runtime::Runtime rt({.workers = 1, .blocking_threads = 1});
  runtime::Mutex mutex;
  for (auto _ : state) {
    auto done = runtime::block_on(rt, [](runtime::Mutex& m) -> boost::asio::awaitable<void> {
      for (int i = 0; i < 1000; ++i) {
        // The guard dies at the end of each pass, releasing the mutex before the next lock.
        auto guard = co_await m.lock();
        benchmark::DoNotOptimize(guard);
      }
    }(mutex));
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MutexLockUnlockUncontended)->UseRealTime();

void BM_BoundedChannelTaskToTask(benchmark::State& state) {
  runtime::Runtime rt({.workers = 2, .blocking_threads = 1});
  constexpr int kItems = 10000;
  for (auto _ : state) {
    auto [tx, rx] = runtime::make_bounded_channel<int>(64);
    // No captures: the closure is a temporary, gone while the coroutine may still run, whereas
    // parameters are kept in its frame.
    auto producer = runtime::spawn(rt, [](runtime::Sender<int> s) -> boost::asio::awaitable<void> {
      for (int i = 0; i < kItems; ++i) co_await s.send(i);
    }(std::move(tx)));
    auto sum = runtime::block_on(rt, [](runtime::Receiver<int>& r) -> boost::asio::awaitable<long> {
      // Ends on an empty receive, so the producer must own the sender.
      long total = 0;
      while (auto v = co_await r.receive()) total += *v;
      co_return total;
    }(rx));
    benchmark::DoNotOptimize(sum);
    (void)producer.blocking_join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BoundedChannelTaskToTask)->UseRealTime();

}  // namespace
