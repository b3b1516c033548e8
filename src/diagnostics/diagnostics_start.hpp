#pragma once
// The first set-up stage: everything later diagnostics rely on, then the watchdog for the rest of the
// process.

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "diagnostics/app_state.hpp"
#include "diagnostics/watchdog.hpp"

namespace tolvek::diagnostics {

struct DiagnosticsStart {
  // What the reports read of the application.
  DiagnosticsAppSource app;
  // The application's package version ("0.3.17").
  std::string version;
  // The application-data directory, where the identity file lives.
  std::function<Result<std::filesystem::path>()> app_data_dir;
  WatchdogHost watchdog;
};

// In this order: registers the application for the reports, routes the file writers' durability
// warnings into the log, fixes the diagnostics clocks,
// establishes the installation identity (a failure is reported as "diagnostics_identity" and leaves
// the process without one), starts the watchdog thread and sets the process-wide report tags.
// Reports nothing to its caller.
void start_diagnostics_watchdog(DiagnosticsStart start);

// The installation identity from the application-data directory, stored as the process's identity
// and the reports' user, or the "diagnostics_identity" report.
void set_up_installation_identity(const std::function<Result<std::filesystem::path>()>& app_data_dir);

// With an active report client: tags "app.arch" and "app.os", and the context "runtime"
// {"logicalCpus", "version"}, on the process-wide scope.
void diagnostics_scope_tags(const std::string& version);

}  // namespace tolvek::diagnostics
