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

void post_to_main(PlainJob job) { runtime::post_to_main(std::move(job)); }

WorkerPool::WorkerPool(std::size_t threads)
    : owned_(std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.workers = threads})),
      executor_(owned_->worker_executor()) {}

WorkerPool::WorkerPool(runtime::Runtime& shared) : executor_(shared.worker_executor()) {}

WorkerPool::WorkerPool(runtime::Executor executor) : executor_(std::move(executor)) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::spawn(PlainJob job) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  boost::asio::post(executor_, [this, job = std::move(job)] {
    // A job that throws must still count as ended, or join() would wait for ever.
    struct Done {
      WorkerPool* pool;
      ~Done() {
        std::lock_guard lock(pool->mutex_);
        pool->ended_locked();
      }
    } done{this};
    job();
  });
}

void WorkerPool::ended_locked() {
  if (--running_ == 0) {
    idle_.notify_all();
    g_main_context_wakeup(nullptr);
  }
}

std::uint64_t WorkerPool::register_task() {
  std::lock_guard lock(mutex_);
  ++running_;
  const std::uint64_t id = next_task_++;
  tasks_.emplace(id, nullptr);
  return id;
}

void WorkerPool::hold_canceller(std::uint64_t id, std::function<void()> cancel) {
  // The lock is not held while the task starts, so it may have ended before its canceller arrives.
  std::lock_guard lock(mutex_);
  auto entry = tasks_.find(id);
  if (entry == tasks_.end()) return;
  if (cancelling_) cancel();
  entry->second = std::move(cancel);
}

void WorkerPool::task_ended(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(id);
  ended_locked();
}

void WorkerPool::spawn_task(boost::asio::awaitable<void> body) { spawn_owned(std::move(body)).detach(); }

void WorkerPool::cancel_tasks() {
  std::lock_guard lock(mutex_);
  cancelling_ = true;
  for (auto& [id, cancel] : tasks_)
    if (cancel) cancel();
}

bool WorkerPool::cancelling() const {
  std::lock_guard lock(mutex_);
  return cancelling_;
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return running_ == 0;
}

void WorkerPool::join() {
  // A task may be waiting for the main thread (run_on_main_blocking). When no loop serves the main context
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
