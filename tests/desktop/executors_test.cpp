// The desktop executors on the shared runtime: main-thread work in posting order, synchronous calls
// from other threads, and the worker pool on its own runtime or on the process's.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "desktop/executors.hpp"
#include "runtime/runtime.hpp"
#include "runtime/thread_name.hpp"

namespace {

using namespace tolvek::desktop;

using tolvek::runtime::current_thread_name;

TEST(Executors, MainThreadWorkKeepsItsOrderAndAnswersOtherThreads) {
  mark_main_thread();
  ASSERT_TRUE(on_main_thread());
  std::vector<int> order;
  std::atomic<int> answered{0};
  std::atomic<bool> worker_saw_main{true};
  std::thread worker([&] {
    worker_saw_main = on_main_thread();
    for (int i = 0; i < 50; ++i) post_to_main([&order, i] { order.push_back(i); });
    // Waits for the main thread, which is turning its loop below.
    answered = run_on_main_blocking([&] { return on_main_thread() ? 42 : -1; });
  });
  // The tick wakes the loop after the last task, when the worker sets its answer.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (answered.load() == 0) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  worker.join();
  EXPECT_FALSE(worker_saw_main.load());
  EXPECT_EQ(answered.load(), 42);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  // On the main thread itself a synchronous call runs at once.
  EXPECT_EQ(run_on_main_blocking([] { return 7; }), 7);
}

// After the loop has ended (the application object going away), tasks may still be waiting for the
// main thread: joining from there serves them instead of waiting for ever.
TEST(Executors, JoinOnTheMainThreadServesTasksThatWaitForIt) {
  mark_main_thread();
  WorkerPool pool(2);
  std::atomic<int> answered{0};
  std::atomic<bool> started{false};
  for (int i = 0; i < 4; ++i)
    pool.spawn([&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answered += run_on_main_blocking([] { return 1; });
    });
  while (!started.load()) std::this_thread::yield();
  pool.join();
  EXPECT_EQ(answered.load(), 4);
}

TEST(Executors, WorkerPoolsRunOnRuntimeThreadsAndJoinWaitsForTheirTasks) {
  tolvek::runtime::Runtime shared(tolvek::runtime::RuntimeOptions{.workers = 2});
  for (bool borrowed : {false, true}) {
    std::unique_ptr<WorkerPool> pool = borrowed ? std::make_unique<WorkerPool>(shared) : std::make_unique<WorkerPool>(2);
    std::atomic<int> done{0};
    std::mutex mutex;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i)
      pool->spawn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
          std::lock_guard lock(mutex);
          names.insert(current_thread_name());
        }
        ++done;
      });
    pool->join();
    EXPECT_EQ(done.load(), 20) << borrowed;
    for (const auto& name : names) EXPECT_TRUE(name.starts_with("tolvek-worker")) << name;
  }
  // The borrowed pool left the process's runtime running.
  std::atomic<bool> ran{false};
  WorkerPool again(shared);
  again.spawn([&] { ran = true; });
  again.join();
  EXPECT_TRUE(ran.load());
}

}  // namespace
