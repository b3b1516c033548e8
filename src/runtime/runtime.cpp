#include "runtime/runtime.hpp"

#include <boost/asio/post.hpp>
#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "runtime/thread_name.hpp"

namespace tolvek::runtime {


Runtime::Runtime(RuntimeOptions options) {
  workers_ = options.workers != 0 ? options.workers : std::max<std::size_t>(2, std::thread::hardware_concurrency());
  // thread_pool(n) starts its own unnamed threads; naming happens on the first handler each runs.
  worker_pool_ = std::make_unique<boost::asio::thread_pool>(workers_);
  blocking_pool_ = std::make_unique<boost::asio::thread_pool>(std::max<std::size_t>(1, options.blocking_threads));
  auto name_all = [](boost::asio::thread_pool& pool, std::size_t count, const std::string& name) {
    // Each naming handler waits until all have started, so each thread takes exactly one.
    auto started = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < count; ++i) {
      boost::asio::post(pool, [started, count, thread_name = fmt::format("{}-{}", name, i)] {
        set_current_thread_name(thread_name);
        started->fetch_add(1);
        while (started->load() < count) std::this_thread::yield();
      });
    }
    // Every thread has its name before the pool takes other work (and before a stop could strand
    // a naming handler half-way).
    while (started->load() < count) std::this_thread::yield();
  };
  name_all(*worker_pool_, workers_, options.worker_name);
  name_all(*blocking_pool_, std::max<std::size_t>(1, options.blocking_threads), options.blocking_name);
}

Runtime::~Runtime() {
  stop();
  worker_pool_->join();
  blocking_pool_->join();
}

Executor Runtime::worker_executor() { return worker_pool_->get_executor(); }
Executor Runtime::blocking_executor() { return blocking_pool_->get_executor(); }
Executor Runtime::make_strand() { return boost::asio::make_strand(worker_pool_->get_executor()); }

void Runtime::join() {
  worker_pool_->wait();
  blocking_pool_->wait();
}

void Runtime::stop() {
  worker_pool_->stop();
  blocking_pool_->stop();
}

}  // namespace tolvek::runtime
