/*
 * Checks how locks and signals queue their waiters, hand over and let go: Mutex, RwLock, Semaphore
 * and Notify for coroutines, timeouts and select over them, and PoisonableMutex for plain threads.
 * Where order matters, the test takes the lock first and polls waiting() until a task is parked
 * before it starts the next, then releases and compares what the tasks recorded. Cancellation
 * comes as an explicit cancel() or as a lost race against a timer; either way the waiter must
 * leave the queue with nothing taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/notify.hpp"
#include "eventually.hpp"
#include "runtime/poisonable_mutex.hpp"
#include "runtime/select.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"
#include "runtime/timer.hpp"

namespace tolvek::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

using test_support::eventually;

// A log with a mutex of its own, so that it stays intact even if the lock under test lets two
// tasks in at once. get() returns a copy, taken under that mutex.
struct Order {
  std::mutex mutex;
  std::vector<int> items;
  void push(int v) {
    std::lock_guard lock(mutex);
    items.push_back(v);
  }
  std::vector<int> get() {
    std::lock_guard lock(mutex);
    return items;
  }
};

TEST(Mutex, WaitersAreServedInArrivalOrderAndCancelledWaiterTakesNothing) {
  Runtime rt({.workers = 2});
  Mutex mutex;
  Order order;
  // Held by the test thread so that the four tasks below have to queue.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<Task<void>> tasks;
  std::atomic<int> queued{0};
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(spawn(rt, [](Mutex& m, Order& o, std::atomic<int>& q, int id) -> awaitable<void> {
      q.fetch_add(1);
      auto guard = co_await m.lock();
      o.push(id);
    }(mutex, order, queued, i)));
    // Each one must be parked before the next starts, so that arrival order is known.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // Task 1 sits in the middle of the queue 0, 1, 2, 3; taking it out must leave the others in
  // place, giving 0, 2, 3.
  tasks[1].cancel();
  // block_on puts its own Result around the one from join(): value() opens the outer, error()
  // reads how the task ended.
  EXPECT_EQ(block_on(rt, tasks[1].join()).value().error(), std::string(kTaskCancelled));
  // Nobody may jump the queue while it is not empty.
  EXPECT_FALSE(mutex.try_lock());
  // This lets task 0 in; each guard then goes with its coroutine and lets the next one in.
  held->release();
  for (int i : {0, 2, 3}) EXPECT_TRUE(block_on(rt, tasks[i].join()).value().has_value());
  EXPECT_EQ(order.get(), (std::vector<int>{0, 2, 3}));
  EXPECT_FALSE(mutex.locked());
}

TEST(Mutex, ExcludesUnderContentionOnManyThreads) {
  Runtime rt({.workers = 4});
  Mutex mutex;
  int inside = 0;  // guarded by `mutex`; a data race here is what the sanitizer would catch
  int total = 0;
  std::atomic<int> overlap{0};
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(spawn(rt, [](Mutex& m, int& in, int& sum, std::atomic<int>& bad) -> awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await m.lock();
        if (++in != 1) bad.fetch_add(1);
        ++sum;
        --in;
      }
    }(mutex, inside, total, overlap)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.blocking_join());
  EXPECT_EQ(overlap.load(), 0);
  // 8 tasks times 200 rounds. `total` is a plain int, so overlapping holders could lose updates
  // and leave it below 1600.
  EXPECT_EQ(total, 1600);
}

TEST(RwLock, WriterWaitsForEarlierReadersAndHoldsBackLaterOnes) {
  Runtime rt({.workers = 2});
  RwLock lock;
  Order order;
  auto reader = lock.try_read();
  ASSERT_TRUE(reader);
  // This second read hold is a temporary that goes with the statement, so `reader` alone stands in
  // the writer's way afterwards.
  EXPECT_TRUE(lock.try_read());  // readers share

  std::atomic<int> started{0};
  auto writer = spawn(rt, [](RwLock& l, Order& o, std::atomic<int>& s) -> awaitable<void> {
    s.fetch_add(1);
    auto guard = co_await l.write();
    o.push(1);
    // Sleeping while holding the lock gives a reader let in too early the time to log its 3
    // between 1 and 2.
    co_await sleep_for(20ms);
    o.push(2);
  }(lock, order, started));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  EXPECT_FALSE(lock.try_read());  // a writer waits: later readers queue behind it
  auto late_reader = spawn(rt, [](RwLock& l, Order& o) -> awaitable<void> {
    auto guard = co_await l.read();
    o.push(3);
  }(lock, order));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));
  EXPECT_TRUE(order.get().empty());
  reader->release();
  ASSERT_TRUE(writer.blocking_join());
  ASSERT_TRUE(late_reader.blocking_join());
  EXPECT_EQ(order.get(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(lock.try_write());
}

TEST(Semaphore, BoundsConcurrencyAndCancelledWaiterPassesPermitsOn) {
  Runtime rt({.workers = 4});
  Semaphore sem(3);
  std::atomic<int> running{0}, peak{0};
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 12; ++t) {
    tasks.push_back(spawn(rt, [](Semaphore& s, std::atomic<int>& r, std::atomic<int>& p) -> awaitable<void> {
      auto permit = co_await s.acquire();
      int now = r.fetch_add(1) + 1;
      int old = p.load();
      // Raises the peak to `now`. A failed exchange reloads `old`, so the loop ends once the store
      // succeeds or another task has recorded a value at least as high.
      while (now > old && !p.compare_exchange_weak(old, now)) {
      }
      // Keeps the permit long enough for tasks to overlap; if they finished one by one, the bound
      // would not be tested.
      co_await sleep_for(2ms);
      r.fetch_sub(1);
    }(sem, running, peak)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.blocking_join());
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(sem.available(), 3u);

  // A big waiter at the front that is cancelled must not strand the small one behind it.
  auto one = sem.try_acquire(2);
  ASSERT_TRUE(one);
  std::atomic<int> step{0};
  auto big = spawn(rt, [](Semaphore& s, std::atomic<int>& st) -> awaitable<void> {
    st = 1;
    auto p = co_await s.acquire(3);
  }(sem, step));
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  auto small = spawn(rt, [](Semaphore& s) -> awaitable<void> { auto p = co_await s.acquire(1); }(sem));
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 2; }));
  // One permit of three is free, which is enough for `small`, but it has to stay behind `big`,
  // which wants all three.
  EXPECT_FALSE(small.finished());
  big.cancel();
  EXPECT_EQ(big.blocking_join().error(), std::string(kTaskCancelled));
  // Removing the front waiter has to serve the queue again: `small` gets the free permit while
  // `one` still keeps its two.
  EXPECT_TRUE(small.blocking_join());
  one->release();
  EXPECT_EQ(sem.available(), 3u);
}

TEST(Notify, StoredPermitAndWakeAll) {
  Runtime rt({.workers = 2});
  Notify notify;
  notify.notify_one();  // stored
  // Nobody was waiting when the permit was given; had it not been stored, this wait would never
  // end.
  EXPECT_TRUE(block_on(rt, notify.notified()));

  std::atomic<int> woken{0}, parked{0};
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 3; ++i)
    tasks.push_back(spawn(rt, [](Notify& n, std::atomic<int>& w, std::atomic<int>& p) -> awaitable<void> {
      p.fetch_add(1);
      co_await n.notified();
      w.fetch_add(1);
    }(notify, woken, parked)));
  // The wake-up reaches waiters that are already queued. Called before all three are, it would
  // leave some asleep and the joins below would hang.
  ASSERT_TRUE(eventually([&] { return notify.waiting() == 3; }));
  notify.notify_waiters();
  for (auto& t : tasks) ASSERT_TRUE(t.blocking_join());
  EXPECT_EQ(woken.load(), 3);
  // notify_waiters stores nothing: a later wait times out.
  auto later = block_on(rt, with_timeout(notify.notified(), 20ms));
  ASSERT_TRUE(later);
  // The outer Result belongs to block_on; the empty inner one says that the timeout won.
  EXPECT_FALSE(later->has_value());
}

TEST(Select, LoserLockWaitIsCancelledAndTakesNothing) {
  Runtime rt({.workers = 2});
  Mutex mutex;
  auto held = mutex.try_lock();
  auto result = block_on(rt, with_timeout(mutex.lock(), 20ms));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  held->release();
  EXPECT_TRUE(mutex.try_lock());  // the timed-out waiter left the queue

  // The branch that finishes first wins.
  Notify notify;
  notify.notify_one();
  auto winner = block_on(rt, [](Notify& n) -> awaitable<std::size_t> {
    // Branch 1 is ready at once through the stored permit, while branch 0 needs ten seconds. The
    // index tells which one won.
    auto v = co_await select(sleep_for(10s), n.notified());
    co_return v.index();
  }(notify));
  ASSERT_TRUE(winner);
  EXPECT_EQ(*winner, 1u);
}

TEST(PoisonableMutex, HolderThatThrowsPoisonsForEveryLaterLock) {
  PoisonableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(mutex.poisoned());
  // The guard is destroyed while the exception unwinds, and that marks the mutex. The catch must
  // stay inside the thread function, as an exception that leaves it ends the process.
  std::thread failing([&] {
    try {
      auto guard = mutex.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::exception&) {
    }
  });
  failing.join();
  EXPECT_TRUE(mutex.poisoned());
  // Twice, because a refusal must neither clear the poison nor leave the mutex locked, which would
  // block the next round.
  for (int i = 0; i < 2; ++i) {
    auto again = mutex.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
  // Still lockable by those that use the state as it is, and not held after a refusal.
  auto guard = mutex.lock_ignoring_poison();
  (void)guard;
}

TEST(PoisonableMutex, ExplicitPoisonAndExceptionsOutsideTheHolderDoNotCount) {
  PoisonableMutex a;
  try {
    throw std::runtime_error("before");
  } catch (...) {
    // A guard taken and released while an exception is being handled (not unwinding) is fine.
    auto guard = a.lock();
    // Inside a handler std::uncaught_exceptions() no longer counts the caught exception, though
    // std::current_exception() still returns it. A check built on the latter would poison the
    // mutex here.
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(a.poisoned());
  {
    auto guard = a.lock();
    // Marks the mutex without any exception, and the mark outlasts the guard.
    guard->poison();
  }
  EXPECT_TRUE(a.poisoned());
}

}  // namespace
}  // namespace tolvek::runtime
