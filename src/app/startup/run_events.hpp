#pragma once
// What the shell does when the event loop reports that it is ready or that the application exits.

#include <functional>

#include "base/result.hpp"

namespace tolvek::app {

enum class RunEvent {
  ready,           // set-up has run
  exit_requested,  // the first event of an exit; the windows still exist
  exit,            // the event loop is ending
};

struct RunEventOperations {
  std::function<void(const char* step)> record_step;
  std::function<Status()> save_main_window_geometry;
  std::function<void()> shutdown_speech_workers;
  std::function<void()> end_crash_session;
  std::function<void()> flush_crash_reports;
};

// Nothing here stops an exit: failures are logged and the exit goes on.
void handle_run_event(RunEvent event, const RunEventOperations& ops);

}  // namespace tolvek::app
