/*
 * Measures time from a single process start instant and remembers the last step marked on the
 * start-up thread. mark_process_start fixes the instant and the thread; without it, the first use
 * of the time creates the instant alone. Every step goes out as a telemetry event, while the
 * remembered step is just a pointer, kept under a mutex so that other threads can ask for it.
 */
#include "diagnostics/startup.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::diagnostics {
namespace {

using base::BootClock;

struct ProcessStart {
  BootClock::time_point instant = BootClock::now();
  std::thread::id thread;                // written once, before thread_known is published
  std::atomic<bool> thread_known{false};
};

std::once_flag process_start_once;

// Created by mark_process_start, or, when that never ran (a worker process), on first use without a
// start-up thread.
ProcessStart& process_start() {
  static ProcessStart start;
  return start;
}

std::mutex last_step_mutex;
const char* last_step = "process_start";

}  // namespace

void mark_process_start() {
  std::call_once(process_start_once, [] {
    ProcessStart& start = process_start();
    start.thread = std::this_thread::get_id();
    start.thread_known.store(true, std::memory_order_release);
  });
}

void record_startup_step(const char* step) {
  try {
    ProcessStart& start = process_start();
    const auto elapsed = BootClock::now() - start.instant;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const std::uint64_t milliseconds = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);

    // The acquire load pairs with the release store in mark_process_start, so the thread id is
    // compared only once it is written. Steps of other threads are still sent but leave last_step
    // as it was.
    if (start.thread_known.load(std::memory_order_acquire) && start.thread == std::this_thread::get_id()) {
      std::lock_guard lock(last_step_mutex);
      last_step = step;
    }
    boost::json::object properties;
    properties["step"] = step;
    properties["sinceProcessStartMs"] = milliseconds;
    capture_telemetry_event("startup", std::move(properties));
  } catch (...) {
    // Diagnostics never fail their caller.
  }
}

std::chrono::nanoseconds time_since_process_start() {
  // The two operands may be evaluated in either order: when this call creates the start, its
  // instant can be later than the reading of now, and the difference is raised to 0.
  return std::max(BootClock::now() - process_start().instant, std::chrono::nanoseconds(0));
}

const char* last_startup_step() {
  std::lock_guard lock(last_step_mutex);
  return last_step;
}

}  // namespace tolvek::diagnostics
