/*
 * Exercises owners that keep a value together with its lock: Guarded and Locked run a callable
 * step under the lock, while Serialized and Exclusive hand out a handle that holds it. The static
 * assertions settle at compile time which steps and handle operations are accepted; the tests then
 * cover contention, refused tries, throwing steps and moved handles at run time. Tasks and threads
 * borrow the test's locals by reference, so they are joined before the guarded value is read back
 * and compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "eventually.hpp"
#include "runtime/guarded.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace tolvek::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

using test_support::eventually;

// A step raises `inside` on entry and lowers it before it returns, so an overlapping step would
// see 2. Both fields are plain ints: nothing but the owner's lock keeps the counts right.
struct Counter {
  int inside = 0;
  int total = 0;
};

// What the owners refuse at compile time: a coroutine step (it would keep the lock across its
// awaits), a step that hands a reference, a pointer or a view into the value out past the lock, and
// a held handle that is copied or reassigned.
template <class G, class F>
concept AsyncStepAccepted = requires(G& g, F f) { g.with_locked(f); };
// A refusal has to come from the signature or its constraints. An error inside the body of
// try_with_locked could break the build or go unnoticed instead of making the concept false.
template <class G, class F>
concept TryStepAccepted = requires(G& g, F f) { g.try_with_locked(f); };
template <class G, class F>
concept BlockingStepAccepted = requires(G& g, F f) { g.with_locked(f); };

using ReturnsValue = decltype([](int& v) { return v; });
using ReturnsNothing = decltype([](int& v) { ++v; });
using ReturnsReference = decltype([](int& v) -> int& { return v; });
using ReturnsPointer = decltype([](int& v) { return &v; });
using IsCoroutine = decltype([](int& v) -> awaitable<int> { co_return v; });
using IsVoidCoroutine = decltype([](int&) -> awaitable<void> { co_return; });
using ReturnsStringView = decltype([](std::string& v) { return std::string_view(v); });
using ReturnsConstStringView = decltype([](std::string& v) -> const std::string_view { return v; });
using ReturnsSpan = decltype([](std::vector<int>& v) { return std::span<const int>(v); });
using ReturnsFixedSpan = decltype([](std::vector<int>& v) { return std::span<int, 1>(v.data(), 1); });
using ReturnsReferenceWrapper = decltype([](std::string& v) { return std::cref(v); });
using ReturnsCopy = decltype([](std::string& v) { return v; });
using ReturnsCopies = decltype([](std::vector<int>& v) { return std::vector<int>(v); });

// The accepted cases matter as much as the refusals: an owner that rejected every step would pass
// all the negated assertions.
static_assert(AsyncStepAccepted<Guarded<int>, ReturnsValue>);
static_assert(AsyncStepAccepted<Guarded<int>, ReturnsNothing>);
static_assert(!AsyncStepAccepted<Guarded<int>, ReturnsReference>);
static_assert(!AsyncStepAccepted<Guarded<int>, ReturnsPointer>);
static_assert(!AsyncStepAccepted<Guarded<int>, IsCoroutine>);
// Calling a coroutine step gives back an awaitable object even when it carries no value, so it
// must not slip through as a step that returns nothing.
static_assert(!AsyncStepAccepted<Guarded<int>, IsVoidCoroutine>);
static_assert(!TryStepAccepted<Guarded<int>, ReturnsReference>);
static_assert(!TryStepAccepted<Guarded<int>, IsCoroutine>);
static_assert(BlockingStepAccepted<Locked<int>, ReturnsValue>);
static_assert(!BlockingStepAccepted<Locked<int>, ReturnsReference>);
static_assert(!BlockingStepAccepted<Locked<int>, ReturnsPointer>);
static_assert(!BlockingStepAccepted<Locked<int>, IsCoroutine>);
// Views into the value, by every owner; copies of it go.
static_assert(AsyncStepAccepted<Guarded<std::string>, ReturnsCopy>);
static_assert(BlockingStepAccepted<Locked<std::vector<int>>, ReturnsCopies>);
static_assert(!AsyncStepAccepted<Guarded<std::string>, ReturnsStringView>);
// A class type returned by value keeps its const, so a check for exactly std::string_view would
// miss this one.
static_assert(!AsyncStepAccepted<Guarded<std::string>, ReturnsConstStringView>);
static_assert(!AsyncStepAccepted<Guarded<std::vector<int>>, ReturnsSpan>);
// std::cref gives an ordinary copyable object that still refers to the guarded string, so refusing
// references and pointers is not enough.
static_assert(!AsyncStepAccepted<Guarded<std::string>, ReturnsReferenceWrapper>);
static_assert(!TryStepAccepted<Guarded<std::string>, ReturnsStringView>);
// std::span<int, 1> is a different type from the std::span<const int> above; the refusal has to
// cover fixed extents too.
static_assert(!TryStepAccepted<Guarded<std::vector<int>>, ReturnsFixedSpan>);
static_assert(!BlockingStepAccepted<Locked<std::string>, ReturnsStringView>);
static_assert(!BlockingStepAccepted<Locked<std::vector<int>>, ReturnsSpan>);
static_assert(!BlockingStepAccepted<Locked<std::string>, ReturnsReferenceWrapper>);
static_assert(!std::is_copy_constructible_v<Serialized<int>::Held>);
static_assert(!std::is_copy_assignable_v<Serialized<int>::Held>);
// Assigning over a handle that already holds the lock would first have to release it; a hold is
// passed on by move construction alone.
static_assert(!std::is_move_assignable_v<Serialized<int>::Held>);
static_assert(!std::is_copy_constructible_v<Exclusive<int>::Held>);
static_assert(!std::is_move_assignable_v<Exclusive<int>::Held>);
static_assert(!std::is_copy_constructible_v<Guarded<int>> && !std::is_copy_constructible_v<Locked<int>> &&
              !std::is_copy_constructible_v<Exclusive<int>>);

TEST(Guarded, StepsOfManyTasksOnManyThreadsExcludeEachOther) {
  Runtime rt({.workers = 4});
  Guarded<Counter> counter;
  std::atomic<int> overlap{0};
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    // The closure is a temporary that is gone after this statement, while parameters live in the
    // coroutine frame. That is why the lambda captures nothing and gets its references as
    // arguments.
    tasks.push_back(spawn(rt, [](Guarded<Counter>& c, std::atomic<int>& bad) -> awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto step = c.with_locked([&bad](Counter& v) {
          if (++v.inside != 1) bad.fetch_add(1);
          ++v.total;
          --v.inside;
          return v.total;
        });
        const int seen = co_await std::move(step);
        // `total` is raised before it is returned, so even the very first step reports 1.
        if (seen < 1) bad.fetch_add(1);
      }
    }(counter, overlap)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.blocking_join());
  EXPECT_EQ(overlap.load(), 0);
  // After the joins nobody holds the lock, so this try must succeed. 8 tasks times 200 steps give
  // 1600; a lost update would leave less.
  auto read = counter.try_with_locked([](const Counter& v) { return v.total; });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 1600);
  EXPECT_FALSE(counter.locked());
}

TEST(Guarded, TryStepRefusesWhileHeldAndAThrowingStepReleasesTheLock) {
  Runtime rt({.workers = 2});
  Guarded<std::vector<int>> items(std::vector<int>{1});
  auto nested = block_on(rt, [](Guarded<std::vector<int>>& g) -> awaitable<std::pair<bool, bool>> {
    // Inside a step the lock is held: another try gets nothing and does not deadlock.
    auto step = g.with_locked([&g](std::vector<int>& v) {
      v.push_back(2);
      // With a step that returns nothing the try answers yes or no; with one that returns a value
      // it answers with an optional. Both must come back empty-handed while the outer step runs.
      const bool pushed = g.try_with_locked([](std::vector<int>& again) { again.push_back(3); });
      const auto size = g.try_with_locked([](std::vector<int>& again) { return again.size(); });
      return std::pair{pushed, size.has_value()};
    });
    co_return co_await std::move(step);
  }(items));
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, (std::pair{false, false}));

  auto thrown = block_on(rt, [](Guarded<std::vector<int>>& g) -> awaitable<bool> {
    try {
      auto step = g.with_locked([](std::vector<int>&) -> int { throw std::runtime_error("step failed"); });
      (void)co_await std::move(step);
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }(items));
  ASSERT_TRUE(thrown);
  EXPECT_TRUE(*thrown);
  // This try comes right after the throw and still gets in: the lock was released, and Guarded,
  // unlike Locked, does not turn later steps away.
  EXPECT_TRUE(items.try_with_locked([](std::vector<int>& v) { v.push_back(4); }));
  auto all = items.try_with_locked([](const std::vector<int>& v) { return v; });
  // 1 is the initial item, 2 came from the outer step and 4 from the try after the throw. A 3
  // would mean that the refused nested step had run.
  EXPECT_EQ(all, (std::optional(std::vector<int>{1, 2, 4})));
}

TEST(Serialized, AHoldAcrossAnAwaitKeepsTheNextTaskOutAndAMovedHoldReleasesOnce) {
  Runtime rt({.workers = 2});
  Serialized<std::vector<int>> log;
  Notify go_on;
  std::atomic<bool> holding{false};
  auto first = spawn(rt, [](Serialized<std::vector<int>>& s, Notify& n, std::atomic<bool>& h) -> awaitable<void> {
    auto held = co_await s.lock();
    held->push_back(1);
    // Passed on by moving: the moved-from handle must not release a second time.
    Serialized<std::vector<int>>::Held kept(std::move(held));
    h.store(true);
    co_await n.notified();
    // Locals go in reverse order: `kept` releases first, then the emptied `held` is destroyed. By
    // then the second task may own the lock, so a second release would take it away from that
    // task.
    kept->push_back(2);
  }(log, go_on, holding));
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  auto second = spawn(rt, [](Serialized<std::vector<int>>& s) -> awaitable<void> {
    auto held = co_await s.lock();
    (*held).push_back(3);
  }(log));
  // The second task must be parked on the lock before the first goes on. Otherwise 3 could end up
  // last just because its task started late.
  ASSERT_TRUE(eventually([&] { return log.waiting() == 1; }));
  go_on.notify_one();
  ASSERT_TRUE(first.blocking_join());
  ASSERT_TRUE(second.blocking_join());
  EXPECT_FALSE(log.locked());
  auto all = block_on(rt, [](Serialized<std::vector<int>>& s) -> awaitable<std::vector<int>> {
    auto held = co_await s.lock();
    co_return *held;
  }(log));
  EXPECT_EQ(all, (Result<std::vector<int>>(std::vector<int>{1, 2, 3})));
}

TEST(Locked, ThreadsExcludeEachOtherAndAThrowingStepPoisonsLaterSteps) {
  Locked<Counter> counter;
  std::atomic<int> overlap{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // Even a step without a result answers with a Status, since a poisoned owner refuses to
        // run it. No step has thrown yet, so a failure here is counted as an error.
        Status done = counter.with_locked([&](Counter& v) {
          if (++v.inside != 1) overlap.fetch_add(1);
          ++v.total;
          --v.inside;
        });
        if (!done) overlap.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(counter.with_locked([](const Counter& v) { return v.total; }), Result<int>(1800));

  // The caller whose step throws gets the exception itself; the steps after it get the poison text
  // as an error result.
  EXPECT_THROW((void)counter.with_locked([](Counter& v) -> int { throw std::runtime_error(std::to_string(v.total)); }),
               std::runtime_error);
  EXPECT_TRUE(counter.poisoned());
  EXPECT_EQ(counter.with_locked([](Counter& v) { return v.total; }).error(), std::string(kPoisonedLock));
  EXPECT_EQ(counter.with_locked([](Counter&) {}).error(), std::string(kPoisonedLock));
  EXPECT_EQ(counter.with_locked_ignoring_poison([](Counter& v) { return v.total; }), 1800);
}

TEST(Exclusive, AHoldKeepsOtherThreadsOutUntilItGoesAndAMovedHoldReleasesOnce) {
  Exclusive<std::vector<int>> log;
  std::atomic<bool> taken{false};
  // Declared outside the block so that it can be joined after `kept` has gone. A join inside would
  // wait for a thread that is itself waiting for this hold.
  std::thread other;
  {
    auto held = log.lock();
    held->push_back(1);
    Exclusive<std::vector<int>>::Held kept(std::move(held));
    EXPECT_FALSE(held);
    EXPECT_TRUE(kept);
    std::atomic<bool> asking{false};
    other = std::thread([&] {
      asking.store(true);
      auto mine = log.lock();
      taken.store(true);
      mine->push_back(3);
    });
    // `asking` dies with the block while the thread refers to it, so its store has to be seen
    // before the block ends. It shows that the thread is about to lock, not that it is blocked
    // yet.
    EXPECT_TRUE(eventually([&] { return asking.load(); }));
    // The other thread cannot get in while this hold lasts, however long it waits.
    for (int i = 0; i < 100 && !taken.load(); ++i) std::this_thread::yield();
    EXPECT_FALSE(taken.load());
    kept->push_back(2);
  }
  other.join();
  EXPECT_TRUE(taken.load());
  // The temporary hold lasts to the end of the full expression, so the vector is compared under
  // the lock.
  EXPECT_EQ(*log.lock(), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tolvek::runtime
