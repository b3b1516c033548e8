/*
 * Turns each event-loop event into calls on the supplied operations, skipping those left empty.
 */
#include "app/startup/run_events.hpp"

#include "diagnostics/log.hpp"

namespace tolvek::app {

void handle_run_event(RunEvent event, const RunEventOperations& ops) {
  switch (event) {
    case RunEvent::ready:
      if (ops.record_step) ops.record_step("ready");
      return;
    case RunEvent::exit_requested:
      if (ops.save_main_window_geometry)
        if (auto saved = ops.save_main_window_geometry(); !saved)
          TOLVEK_LOG_DIAGNOSTIC("Could not save window geometry before exit: {}", saved.error());
      return;
    case RunEvent::exit:
      // The speech workers stop while the crash session is still open, and the flush comes last so
      // that it follows both.
      if (ops.shutdown_speech_workers) ops.shutdown_speech_workers();
      if (ops.end_crash_session) ops.end_crash_session();
      if (ops.flush_crash_reports) ops.flush_crash_reports();
      return;
  }
}

}  // namespace tolvek::app
