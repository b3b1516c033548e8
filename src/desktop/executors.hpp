#pragma once
// The places where work runs: the GTK main thread (windows, web views, replies, events), the worker
// pool (asynchronous commands) and the blocking pool (the commands' file, credential and window
// work, and whatever else blocks its thread). All are the process runtime's: main-thread work goes
// through runtime/main_thread, and the pools spawn on a runtime's worker or blocking executor, so
// coroutine tasks and plain command bodies share the same threads.

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace tolvek::desktop {

// A plain function run once, for nothing but its effects, on the main thread or a pool's thread; the
// coroutine tasks that can be awaited and cancelled are runtime::Task.
using PlainJob = std::function<void()>;

// Queues a job for the main thread. Jobs run in the order they were posted.
void post_to_main(PlainJob job);

// True on the thread that runs the GTK main loop: the owner of the default main context, or the
// thread that called mark_main_thread (the one that initialised GTK, also between loop iterations).
bool on_main_thread();
void mark_main_thread();

// Runs fn on the main thread and waits for its result; runs it at once when already there.
template <typename F>
auto run_on_main_blocking(F&& fn) -> std::invoke_result_t<F&> {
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

// A pool of tasks on a runtime's executor that can be joined. The worker pool of asynchronous
// commands runs on a runtime: its own (one thread per core, at least two, when built with a thread
// count) or the process's worker executor (borrowed; the runtime must outlive the pool). The blocking
// pool is the same class on a runtime's blocking executor.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = 0);
  explicit WorkerPool(runtime::Runtime& shared);
  // Tasks on the given executor, e.g. a runtime's blocking executor; its runtime must outlive the pool.
  explicit WorkerPool(runtime::Executor executor);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(PlainJob job);
  // Runs a coroutine as a task of the pool: idle() and join() count it until it ends, and
  // cancel_tasks() can stop it where it waits.
  void spawn_task(boost::asio::awaitable<void> body);
  // The same, and the caller keeps a handle to await its result or cancel it earlier. The pool
  // still owns the task: whoever quits the program cancels and drains it with the rest.
  template <typename T>
  runtime::Task<T> spawn_owned(boost::asio::awaitable<T> body) {
    const std::uint64_t id = register_task();
    auto task = runtime::spawn_on(executor_, counted<T>(this, id, std::move(body)));
    hold_canceller(id, task.canceller());
    return task;
  }
  // Cancels the coroutine tasks that are still running, and every one spawned from now on: each ends
  // at its next suspension point (a task waiting in a lock's queue leaves it with nothing taken).
  // Plain tasks run on.
  void cancel_tasks();
  // True once cancel_tasks() was called. A task spawned after it is cancelled too, but it may run
  // until it first yields its thread before its cancellation reaches it: work that must not start
  // once the program quits checks this.
  bool cancelling() const;
  // The executor the tasks run on, for coroutines of the same pool.
  runtime::Executor executor() const { return executor_; }
  // True when no spawned task is queued or running.
  bool idle() const;
  // Waits for the spawned tasks to end; with its own runtime also stops the threads.
  void join();

 private:
  std::unique_ptr<runtime::Runtime> owned_;
  runtime::Executor executor_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  // The coroutine tasks still running, by serial number, with what cancels each.
  std::map<std::uint64_t, std::function<void()>> tasks_;
  std::uint64_t next_task_ = 0;
  bool cancelling_ = false;

  // Counts a coroutine task before it starts; its end unregisters it.
  std::uint64_t register_task();
  // Keeps the task's canceller unless the task has ended already; cancels at once while cancelling.
  void hold_canceller(std::uint64_t id, std::function<void()> cancel);
  void task_ended(std::uint64_t id);
  // Counted as ended however the body ends: normally, by an exception, cancelled, or destroyed
  // unfinished with its runtime.
  template <typename T>
  static boost::asio::awaitable<T> counted(WorkerPool* pool, std::uint64_t id, boost::asio::awaitable<T> body) {
    struct Ended {
      WorkerPool* pool;
      std::uint64_t id;
      ~Ended() { pool->task_ended(id); }
    } ended{pool, id};
    co_return co_await std::move(body);
  }
  // One task fewer: wakes join().
  void ended_locked();
};

}  // namespace tolvek::desktop
