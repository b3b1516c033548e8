#include "desktop/executors.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <glib.h>
#include <thread>

#include "runtime/main_thread.hpp"

namespace tolvek::desktop {
namespace {

std::atomic<std::thread::id> marked_thread{};

}  // namespace

void mark_main_thread() { marked_thread = std::this_thread::get_id(); }

bool on_main_thread() {
  return runtime::on_main_thread() || marked_thread.load() == std::this_thread::get_id();
}

void post_to_main(Task task) { runtime::post_to_main(std::move(task)); }

WorkerPool::WorkerPool(std::size_t threads)
    : owned_(std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.workers = threads})),
      executor_(owned_->worker_executor()) {}

WorkerPool::WorkerPool(runtime::Runtime& shared) : executor_(shared.worker_executor()) {}

WorkerPool::WorkerPool(runtime::Executor executor) : executor_(std::move(executor)) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  boost::asio::post(executor_, [this, task = std::move(task)] {
    // A task that throws must still count as ended, or join() would wait for ever.
    struct Done {
      WorkerPool* pool;
      ~Done() {
        std::lock_guard lock(pool->mutex_);
        pool->ended_locked();
      }
    } done{this};
    task();
  });
}

void WorkerPool::ended_locked() {
  if (--running_ == 0) {
    idle_.notify_all();
    g_main_context_wakeup(nullptr);
  }
}

boost::asio::awaitable<void> WorkerPool::tracked(std::uint64_t id, boost::asio::awaitable<void> body) {
  // Counted as ended however the body ends: normally, by an exception, cancelled, or destroyed
  // unfinished with its runtime.
  struct Ended {
    WorkerPool* pool;
    std::uint64_t id;
    ~Ended() {
      std::lock_guard lock(pool->mutex_);
      pool->tasks_.erase(id);
      pool->ended_locked();
    }
  } ended{this, id};
  co_await std::move(body);
}

void WorkerPool::spawn_task(boost::asio::awaitable<void> body) {
  // Registered before it starts (its end unregisters it), and its handle is filled in afterwards
  // unless it has ended by then; the lock is not held while it starts.
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    ++running_;
    id = next_task_++;
    tasks_.emplace(id, runtime::Task<void>());
  }
  auto task = runtime::spawn_on(executor_, tracked(id, std::move(body)));
  std::lock_guard lock(mutex_);
  auto entry = tasks_.find(id);
  if (entry == tasks_.end()) return;
  if (cancelling_) task.cancel();
  entry->second = std::move(task);
}

void WorkerPool::cancel_tasks() {
  std::lock_guard lock(mutex_);
  cancelling_ = true;
  for (auto& [id, task] : tasks_) task.cancel();
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return running_ == 0;
}

void WorkerPool::join() {
  // A task may be waiting for the main thread (run_on_main). When no loop serves the main context
  // any more, for example while the application object goes after its loop has ended, the joining
  // thread takes the context and serves it until the last task has ended; a plain wait would hang.
  if (g_main_context_acquire(nullptr)) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (running_ == 0) break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
    g_main_context_release(nullptr);
  } else {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  if (owned_) owned_->join();
}

}  // namespace tolvek::desktop
