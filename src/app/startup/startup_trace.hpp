#pragma once

namespace tolvek::app {

// Records a start-up step with the diagnostics. Test builds also append the step's name, one per
// line, to the file named by TOLVEK_TEST_STARTUP_TRACE, so that tests can follow the start from
// outside the process, and the name with the wall-clock time in milliseconds since the epoch to the
// file named by TOLVEK_TEST_STARTUP_TIMES, for the start-up benchmark's breakdown.
void record_startup_trace_step(const char* step);

}  // namespace tolvek::app
