#include "app_updates/before_exit.hpp"

#include <system_error>
#include <thread>

#include "app_updates/updater_services.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::app_updates {
namespace {

void stop_speech_before_update(desktop::App& app, const UpdaterServices& services) {
  if (!services.shutdown_speech_workers) return;
  // On a thread of its own, joined before going on; a worker stop that throws ends only that thread.
  auto stop = [&services, &app] {
    try {
      services.shutdown_speech_workers(app);
    } catch (...) {
      TOLVEK_LOG_DIAGNOSTIC("Stopping speech before updating ended abnormally");
    }
  };
  try {
    std::thread stopper(stop);
    stopper.join();
  } catch (const std::system_error&) {
    // No thread to be had: the workers are stopped here instead, since they must be stopped before
    // the program is replaced.
    stop();
  }
}

}  // namespace

void save_geometry_before_update(desktop::App& app) {
  const UpdaterServices services = updater_services();
  if (services.save_main_window_geometry)
    if (Status saved = services.save_main_window_geometry(app); !saved)
      TOLVEK_LOG_DIAGNOSTIC("Could not save window geometry before updating: {}", saved.error());
  stop_speech_before_update(app, services);
  // Reports still queued go out now: after the restart the process that queued them is gone.
  if (services.flush_crash_reports) services.flush_crash_reports();
  else diagnostics::flush_crash_reports();
}

}  // namespace tolvek::app_updates
