/*
 * Keeps the process-wide list of stop flags and the count of running worker threads, each behind
 * its own mutex, and wraps a thread so that its owner learns of an exception. A pipeline's flag
 * has to be registered before stop_all_speech_workers can reach it. Exit code can set the flags
 * first and then wait for the count to reach zero. A thread is counted only while something holds
 * a slot for it; WorkerThread itself takes none.
 */
#include "voice/pipeline/speech_workers.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include "runtime/thread_name.hpp"

namespace tolvek::voice {
namespace {

struct StopFlags {
  std::mutex mutex;
  std::vector<SpeechStopFlag> flags;
};

struct WorkerCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
};

// Made on first use and never destroyed: worker threads may still end while the process exits.
StopFlags& stop_flags() {
  static auto* flags = new StopFlags;
  return *flags;
}

WorkerCount& worker_count() {
  static auto* count = new WorkerCount;
  return *count;
}

}  // namespace

SpeechStopFlag new_speech_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

void register_speech_stop_flag(const SpeechStopFlag& flag) {
  std::lock_guard lock(stop_flags().mutex);
  stop_flags().flags.push_back(flag);
}

void remove_speech_stop_flag(const SpeechStopFlag& flag) {
  std::lock_guard lock(stop_flags().mutex);
  std::erase(stop_flags().flags, flag);
}

void stop_all_speech_workers() {
  std::lock_guard lock(stop_flags().mutex);
  for (const auto& flag : stop_flags().flags) flag->store(true);
}

std::size_t registered_speech_stop_flags() {
  std::lock_guard lock(stop_flags().mutex);
  return stop_flags().flags.size();
}

void acquire_speech_worker_slot() {
  std::lock_guard lock(worker_count().mutex);
  ++worker_count().count;
}

void release_speech_worker_slot() {
  WorkerCount& w = worker_count();
  std::lock_guard lock(w.mutex);
  // A release without a matching acquire leaves the count at 0; the unsigned value would otherwise
  // wrap to a huge number and waiters would run into their limit.
  if (w.count > 0) --w.count;
  w.changed.notify_all();
}

std::uint64_t speech_worker_count() {
  std::lock_guard lock(worker_count().mutex);
  return worker_count().count;
}

bool wait_for_speech_workers(std::chrono::milliseconds limit) {
  WorkerCount& w = worker_count();
  std::unique_lock lock(w.mutex);
  // The predicate is tested under the mutex before sleeping and after each wake, so a count
  // already at 0 returns true at once.
  return w.changed.wait_for(lock, limit, [&] { return w.count == 0; });
}

Result<WorkerThread> WorkerThread::start(const std::string& name, std::move_only_function<void()> body) {
  WorkerThread worker;
  // Shared between this object and the thread, because a detached thread can outlive the object
  // and still store its result.
  worker.panicked_ = std::make_shared<std::atomic<bool>>(false);
  try {
    worker.thread_ = std::thread([name, body = std::move(body), panicked = worker.panicked_]() mutable {
      runtime::set_current_thread_name(name);
      try {
        // An exception leaving a std::thread's function would terminate the process, so it ends
        // here as a flag.
        body();
      } catch (...) {
        panicked->store(true);
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("Could not start cloud transcription: ") + e.what());
  }
  return worker;
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // Moving into a std::thread that is still joinable terminates the process, so the old thread
    // is detached first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    panicked_ = std::move(other.panicked_);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.detach();
}

bool WorkerThread::join() {
  // After a join the thread is no longer joinable, so a second call returns false even if the
  // first returned true.
  if (!thread_.joinable()) return false;
  thread_.join();
  return panicked_->load();
}

}  // namespace tolvek::voice
