#pragma once
// The two places where work runs: the GTK main thread (windows, web views, replies, events) and the
// worker pool (asynchronous commands). A small seam until the shared runtime takes over.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace tolvek::desktop {

using Task = std::function<void()>;

// Queues a task for the main thread. Tasks run in the order they were posted.
void post_to_main(Task task);

// True on the thread that runs the GTK main loop (the thread that called mark_main_thread).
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

// The worker pool of asynchronous commands: one thread per core, at least two.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(Task task);
  // Waits for the queued tasks to end and stops the threads.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvek::desktop
