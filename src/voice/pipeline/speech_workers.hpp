#pragma once
// Process-wide state that lets the program stop and count the speech worker threads of every running
// speech pipeline, also while it exits: the registry of the pipelines' stop flags, and the count of
// live worker threads (each segmenter and decoder thread holds one slot while it runs).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace tolvek::voice {

// One per pipeline run: set once to tell its threads to stop, never cleared.
using SpeechStopFlag = std::shared_ptr<std::atomic<bool>>;

SpeechStopFlag new_speech_stop_flag();
void register_speech_stop_flag(const SpeechStopFlag& flag);
// Removes every entry that is this flag.
void remove_speech_stop_flag(const SpeechStopFlag& flag);
// Sets every registered flag (the exit path).
void stop_all_speech_workers();
// Entries in the registry now (for tests and diagnostics).
std::size_t registered_speech_stop_flags();

void acquire_speech_worker_slot();
void release_speech_worker_slot();
std::uint64_t speech_worker_count();
// Waits until no worker thread is left or `limit` has passed; true when none is left.
bool wait_for_speech_workers(std::chrono::milliseconds limit);

// Holds a slot for the lifetime of a worker thread's body, so that every path releases it.
class SpeechWorkerSlot {
 public:
  SpeechWorkerSlot() { acquire_speech_worker_slot(); }
  ~SpeechWorkerSlot() { release_speech_worker_slot(); }
  SpeechWorkerSlot(const SpeechWorkerSlot&) = delete;
  SpeechWorkerSlot& operator=(const SpeechWorkerSlot&) = delete;
};

// A named worker thread whose body ending by an exception is seen by the one who joins it (the
// exception goes no further: the process keeps running).
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  // A thread nobody joined is let go: it ends by itself once its inputs are gone or its stop flag is set.
  ~WorkerThread();
  // Fails with "Could not start cloud transcription: " and the system's reason.
  static Result<WorkerThread> start(const std::string& name, std::move_only_function<void()> body);
  // Waits for the end (at once when there is no thread); true when the body ended by an exception.
  bool join();
  bool joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> panicked_;
};

}  // namespace tolvek::voice
