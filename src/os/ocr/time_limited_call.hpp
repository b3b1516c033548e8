#pragma once
// Runs a job on a thread of its own and waits for it at most a given time. A job that overruns is
// abandoned, not killed: it keeps its own copies of what it uses, finishes on its thread whenever it
// can, and its result is dropped. The caller gets its time back either way.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tolvek::os::ocr {

// The job's result, or none when it did not finish within the limit or no thread could be started.
template <typename T>
std::optional<T> call_with_time_limit(std::function<T()> job, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, job = std::move(job)]() mutable {
      T value = job();
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(value));
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) return std::nullopt;
  return std::move(shared->result);
}

}  // namespace tolvek::os::ocr
