#pragma once
// The process's asynchronous runtime: a worker pool that runs tasks (coroutines) and all network
// work, and a separate blocking pool for file-system and credential-store work, both on named
// threads. Tasks are spawned with spawn() (task.hpp); blocking work with spawn_blocking().

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <memory>
#include <string>

namespace tolvek::runtime {

using Executor = boost::asio::any_io_executor;

struct RuntimeOptions {
  std::size_t workers = 0;          // 0: one per core, at least 2
  std::size_t blocking_threads = 4;
  std::string worker_name = "tolvek-worker";
  std::string blocking_name = "tolvek-blocking";
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops both pools (pending work is abandoned) and joins their threads.
  ~Runtime();

  Executor worker_executor();
  Executor blocking_executor();
  // A serial executor on the worker pool: handlers given to it never run concurrently.
  Executor make_strand();
  std::size_t worker_count() const { return workers_; }

  // Waits until both pools have no work left, then joins them (orderly shutdown for tests).
  void join();
  void stop();

 private:
  std::size_t workers_;
  std::unique_ptr<boost::asio::thread_pool> worker_pool_;
  std::unique_ptr<boost::asio::thread_pool> blocking_pool_;
};

}  // namespace tolvek::runtime
