#pragma once
// Start-up timing marks and the last start-up step that a hang report names.

#include <chrono>

namespace tolvek::diagnostics {

// Fixes the process start instant and the start-up thread (the calling one). First thing in the
// application's run function; later calls change nothing.
void mark_process_start();

// Records the step with its milliseconds since process start as a "startup" telemetry event, and, on
// the start-up thread, as the last start-up step. `step` must be a static text.
void record_startup_step(const char* step);

// "process_start" until a step is marked on the start-up thread.
const char* last_startup_step();

// Time since the process start instant (created now, giving 0, when the run function never fixed it).
std::chrono::nanoseconds time_since_process_start();

}  // namespace tolvek::diagnostics
