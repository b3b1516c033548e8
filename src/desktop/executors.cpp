#include "desktop/executors.hpp"

#include <glib.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <mutex>
#include <thread>

namespace tolvek::desktop {
namespace {

std::atomic<std::thread::id> main_thread_id{};

struct MainQueue {
  std::mutex mutex;
  std::deque<Task> tasks;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue;  // outlives every thread that posts at exit
  return *queue;
}

// Drains the queue in posting order; one GLib source at a time keeps the order strict.
gboolean drain_main_queue(gpointer) {
  MainQueue& queue = main_queue();
  while (true) {
    Task task;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.tasks.empty()) {
        queue.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    task();
  }
}

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(Task task) {
  MainQueue& queue = main_queue();
  bool schedule = false;
  {
    std::lock_guard lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
    schedule = !queue.scheduled;
    queue.scheduled = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
}

struct WorkerPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(threads);
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::spawn(Task task) { boost::asio::post(impl_->pool, std::move(task)); }

void WorkerPool::join() { impl_->pool.join(); }

}  // namespace tolvek::desktop
