#pragma once
// The two places where work runs: the GTK main thread (windows, web views, replies, events) and the
// worker pool (asynchronous commands). Both are the process runtime's: main-thread work goes through
// runtime/main_thread, and the worker pool spawns on a runtime's worker executor, so coroutine tasks
// and plain command bodies share one pool.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "runtime/runtime.hpp"

namespace tolvek::desktop {

using Task = std::function<void()>;

// Queues a task for the main thread. Tasks run in the order they were posted.
void post_to_main(Task task);

// True on the thread that runs the GTK main loop: the owner of the default main context, or the
// thread that called mark_main_thread (the one that initialised GTK, also between loop iterations).
bool on_main_thread();
void mark_main_thread();

// Runs fn on the main thread and waits for its result; runs it at once when already there.
template <typename F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::forward<F>(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

// The worker pool of asynchronous commands. It runs on a runtime: its own (one thread per core, at
// least two, when built with a thread count) or the process's (borrowed; it must outlive the pool).
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = 0);
  explicit WorkerPool(runtime::Runtime& shared);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(Task task);
  // The executor the tasks run on, for coroutines of the same pool.
  runtime::Executor executor() const { return executor_; }
  // Waits for the spawned tasks to end; with its own runtime also stops the threads.
  void join();

 private:
  std::unique_ptr<runtime::Runtime> owned_;
  runtime::Executor executor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace tolvek::desktop
