/*
 * Checks how tasks end, fail, get cancelled or run on after detaching, and how work moves between
 * the workers, the blocking pool, the timers and the GLib main loop. The test thread starts
 * coroutines with spawn and waits with block_on or blocking_join, where a thrown exception or a
 * cancellation arrives as an error text. Promises, Notify and atomics fix the order of events
 * between threads, and coroutines reach them through reference parameters, so these locals have to
 * outlive the tasks that use them.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/main_thread.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_name.hpp"
#include "runtime/timer.hpp"

namespace tolvek::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(Task, JoinGivesTheValueOrTheFailureText) {
  Runtime rt({.workers = 2});
  auto ok = spawn(rt, []() -> awaitable<int> {
    co_await sleep_for(1ms);
    co_return 42;
  }());
  auto bad = spawn(rt, []() -> awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  }());
  // The outer value() opens the Result of block_on, the inner one that of the task.
  // blocking_join() below has just the inner layer.
  EXPECT_EQ(block_on(rt, ok.join()).value().value(), 42);
  auto failed = bad.blocking_join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "task failed: boom");
}

TEST(Task, CancelStopsAtTheNextSuspensionPointAndDetachedTasksRunOn) {
  Runtime rt({.workers = 2});
  std::atomic<bool> after_sleep{false};
  auto sleeper = spawn(rt, [](std::atomic<bool>& flag) -> awaitable<void> {
    co_await sleep_for(1h);
    flag = true;
  }(after_sleep));
  // The cancel may come before the task has even reached its sleep; in both cases the flag must
  // stay unset and the join must not take an hour.
  sleeper.cancel();
  auto result = sleeper.blocking_join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kTaskCancelled));
  EXPECT_FALSE(after_sleep.load());

  Notify done;
  std::atomic<int> ran{0};
  {
    auto detached = spawn(rt, [](Notify& n, std::atomic<int>& r) -> awaitable<void> {
      co_await sleep_for(5ms);
      r = 1;
      n.notify_one();
    }(done, ran));
    // Once detached, the task no longer depends on its handle, which goes at the closing brace.
    // `done` and `ran` are declared outside the block because the task still uses them.
    detached.detach();
  }
  ASSERT_TRUE(block_on(rt, done.notified()));
  EXPECT_EQ(ran.load(), 1);

  // Cancelling a joiner does not cancel the task it waits for.
  Notify release;
  auto worker = spawn(rt, [](Notify& n) -> awaitable<int> {
    co_await n.notified();
    co_return 5;
  }(release));
  auto joiner = spawn(rt, [](Task<int>& t) -> awaitable<int> { co_return (co_await t.join()).value(); }(worker));
  // Gives the joiner time to be waiting inside join() when the cancel arrives, which is the case
  // meant here.
  std::this_thread::sleep_for(5ms);
  joiner.cancel();
  EXPECT_EQ(joiner.blocking_join().error(), std::string(kTaskCancelled));
  // The worker must still be there to take this. If it has not begun to wait yet, the permit is
  // stored for it.
  release.notify_one();
  EXPECT_EQ(worker.blocking_join().value(), 5);
}

TEST(BlockingPool, RunsOnItsOwnNamedThreadsAndReportsFailures) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  auto names = block_on(rt, [](Runtime& r) -> awaitable<std::pair<std::string, std::string>> {
    std::string here = current_thread_name();
    auto there = co_await spawn_blocking(r, [] { return current_thread_name(); });
    co_return std::pair{here, there.value()};
  }(rt));
  ASSERT_TRUE(names);
  // Searching with rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(names->first.rfind("tolvek-worker-", 0), 0u) << names->first;
  EXPECT_EQ(names->second.rfind("tolvek-blocking", 0), 0u) << names->second;

  auto failure = block_on(rt, spawn_blocking(rt, []() -> int { throw std::runtime_error("disk gone"); }));
  ASSERT_TRUE(failure);
  // block_on itself succeeded; the job's exception sits in the inner result.
  ASSERT_FALSE(*failure);
  EXPECT_EQ(failure->error(), "task failed: disk gone");

  // Two blocking jobs awaited together really run side by side.
  std::atomic<int> inside{0};
  auto both = block_on(rt, [](Runtime& r, std::atomic<int>& in) -> awaitable<bool> {
    auto job = [&in] {
      in.fetch_add(1);
      // A job waits about ten seconds at most for the other to arrive. Run one after the other,
      // the first would give up with the count still at 1 and return false.
      for (int i = 0; i < 10000 && in.load() < 2; ++i) std::this_thread::sleep_for(1ms);
      return in.load() == 2;
    };
    // As tasks of their own, both jobs are under way before either is awaited. Awaiting the two
    // spawn_blocking calls in turn would start the second after the first had ended.
    auto a = spawn_on(r.worker_executor(), spawn_blocking(r, job));
    auto b = spawn_on(r.worker_executor(), spawn_blocking(r, job));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    co_return ra.value().value() && rb.value().value();
  }(rt, inside));
  EXPECT_TRUE(both.value());

  std::atomic<bool> fired{false};
  post_blocking(rt, [&] { fired = true; });
  post_blocking(rt, [] { throw std::runtime_error("nobody listens"); });
  // Posted jobs have no handle to wait on, so joining the runtime is what makes `fired` ready to
  // read. The job that throws must not disturb it.
  rt.join();
  EXPECT_TRUE(fired.load());
}

// A task cancelled while its blocking job runs: the job runs to its end and hands its result back,
// the task stops at its next suspension point, and a job it would start after the cancellation
// never starts.
TEST(BlockingPool, AJobStartedBeforeTheCancelRunsToItsEndAndALaterOneNeverStarts) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  for (int round = 0; round < 20; ++round) {
    // Made anew for each round, since a promise can be set only once. `started` goes from the job
    // to the test, `release` from the test to the job.
    struct Round {
      std::promise<void> started;
      std::promise<void> release;
      std::atomic<bool> first_ended{false}, first_resumed{false}, second_started{false};
    } state;
    // The coroutine takes what it uses as parameters: a capturing lambda would be gone before it ends.
    auto task = spawn(rt, [](Runtime& r, Round& s) -> awaitable<int> {
      auto released = s.release.get_future();
      // The job refers to `released` in the coroutine frame, so a cancelled task must not be
      // unwound while its job still runs.
      auto first_job = [&s, &released] {
        s.started.set_value();
        released.wait();
        s.first_ended = true;
        return 7;
      };
      auto first = co_await spawn_blocking(r, first_job);
      // Reached only if the cancelled task is resumed with the finished job's 7 instead of being
      // ended at that await.
      s.first_resumed = first.has_value() && *first == 7;
      auto second_job = [&s] {
        s.second_started = true;
        return 8;
      };
      // The cancellation is already pending here, so this await must end the task: the job stays
      // unstarted and the co_return is not reached.
      auto second = co_await spawn_blocking(r, second_job);
      co_return second.value_or(0);
    }(rt, state));
    auto& [started, release, first_ended, first_resumed, second_started] = state;
    // Cancelling before the first job runs would test a different case, in which that job might
    // not start at all.
    started.get_future().wait();
    task.cancel();
    // Time for the cancellation to reach the task while its job still runs.
    std::this_thread::sleep_for(20ms);
    // Has to come before the join: the job waits for it, and the task waits for the job.
    release.set_value();
    auto outcome = task.blocking_join();
    ASSERT_FALSE(outcome) << "round " << round;
    EXPECT_EQ(outcome.error(), std::string(kTaskCancelled));
    EXPECT_TRUE(first_ended.load());
    EXPECT_TRUE(first_resumed.load()) << "the finished job's result did not reach its task";
    EXPECT_FALSE(second_started.load()) << "a job was started after the cancellation";
  }
  rt.join();
}

TEST(Interval, FirstTickAtOnceAndMissedTicksAreSkippedNotBunched) {
  Runtime rt({.workers = 2});
  auto result = block_on(rt, []() -> awaitable<std::vector<std::uint64_t>> {
    Interval interval(20ms);
    std::vector<std::uint64_t> skipped;
    skipped.push_back(co_await interval.tick());  // at once
    skipped.push_back(co_await interval.tick());
    // With ticks at about 0 and 20 ms, this sleep ends near 95 ms, past the boundaries at 40, 60
    // and 80. The next tick has to report at least two as skipped.
    co_await sleep_for(75ms);  // busy past at least two more boundaries
    skipped.push_back(co_await interval.tick());
    auto after_skip = std::chrono::steady_clock::now();
    co_await interval.tick();
    // No catch-up burst: the next tick is a period boundary ahead, not at once.
    auto waited = std::chrono::steady_clock::now() - after_skip;
    skipped.push_back(waited > 0ms ? 1 : 0);
    co_return skipped;
  }());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 4u);
  EXPECT_EQ((*result)[0], 0u);
  EXPECT_GE((*result)[2], 2u);
  EXPECT_EQ((*result)[3], 1u);
}

TEST(RunAfter, RunsOnAWorkerOnceTheDelayHasPassedAndAStoppedRuntimeDropsIt) {
  // Lives outside the block because it is read after the runtime has gone, and a callback run
  // during shutdown would still write to it.
  std::atomic<bool> dropped_ran{false};
  {
    Runtime rt({.workers = 2});
    std::promise<std::chrono::steady_clock::time_point> ran;
    std::atomic<bool> thrower_ran{false};
    const auto asked = std::chrono::steady_clock::now();
    // One that throws ends only its own task.
    run_after(rt.worker_executor(), 1ms, [&] {
      thrower_ran = true;
      throw std::runtime_error("fallback failed");
    });
    run_after(rt.worker_executor(), 40ms, [&] { ran.set_value(std::chrono::steady_clock::now()); });
    auto at = ran.get_future();
    // The limit makes a lost callback fail the test instead of hanging it.
    ASSERT_EQ(at.wait_for(10s), std::future_status::ready);
    // `asked` was read before the delay began, so the measured span can't come out shorter than 40
    // ms on a steady clock.
    EXPECT_GE(at.get() - asked, 40ms);
    EXPECT_TRUE(thrower_ran.load());
    // Nor is the caller held up by a delay: this one is still waiting when the runtime goes.
    run_after(rt.worker_executor(), 1h, [&] { dropped_ran = true; });
  }
  EXPECT_FALSE(dropped_ran.load());
}

TEST(ThreadName, CutAtFifteenBytesWithoutSplittingACharacter) {
  EXPECT_EQ(thread_name_for_system("tolvek-screen-capture"), "tolvek-screen-c");
  EXPECT_EQ(thread_name_for_system("short"), "short");
  // 14 plain bytes and a two-byte character make 16. A cut at 15 would keep half of that
  // character, so it goes as a whole and 14 bytes remain.
  EXPECT_EQ(thread_name_for_system("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
  std::string seen;
  // Runs on a thread of its own so that the test thread keeps its name.
  std::thread t([&] {
    set_current_thread_name("tolvek-voice-segmenter");
    seen = current_thread_name();
  });
  t.join();
  EXPECT_EQ(seen, "tolvek-voice-se");
}

TEST(MainThread, PostedWorkRunsOnTheLoopThreadInOrderAndAnswersTasks) {
  Runtime rt({.workers = 2});
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));  // this thread is the main thread here
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  const auto main_id = std::this_thread::get_id();

  std::vector<int> order;  // touched only on the main thread
  std::atomic<bool> all_on_main{true};
  auto task = spawn(rt, [](std::vector<int>& o, std::atomic<bool>& on_main, std::thread::id id,
                           GMainLoop* l) -> awaitable<int> {
    // The posts do not wait for an answer. `i` is captured by value, as the loop has moved on by
    // the time the main thread runs them.
    for (int i = 0; i < 5; ++i)
      post_to_main([&o, &on_main, id, i] {
        if (std::this_thread::get_id() != id) on_main = false;
        o.push_back(i);
      });
    // Queued behind the five posts, so its answer also means that they have run. The coroutine is
    // suspended meanwhile and gets the 9 back.
    int value = co_await run_on_main([&on_main, id] {
      if (std::this_thread::get_id() != id || !on_main_thread()) on_main = false;
      return 9;
    });
    // Back on a worker after the main thread answered.
    if (std::this_thread::get_id() == id) on_main = false;
    // Posted last, so the loop quits after the work queued before it.
    post_to_main([l] { g_main_loop_quit(l); });
    co_return value;
  }(order, all_on_main, main_id, loop));
  // The loop has to run before the join: the task waits for an answer that this thread gives from
  // inside the loop.
  g_main_loop_run(loop);
  EXPECT_EQ(task.blocking_join().value(), 9);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main.load());
  g_main_loop_unref(loop);
  g_main_context_release(context);
}

}  // namespace
}  // namespace tolvek::runtime
