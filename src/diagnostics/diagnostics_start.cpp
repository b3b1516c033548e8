/*
 * Prepares the process for diagnostics and starts the watchdog, leaving its results in
 * process-wide state rather than returning them. The user and the tags reach reports through the
 * report client, which has to be active beforehand to receive them. A failed identity becomes a
 * report, and the remaining steps still run.
 */
#include "diagnostics/diagnostics_start.hpp"

#include <boost/json.hpp>

#include "base/atomic_file.hpp"
#include "diagnostics/identity.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/telemetry.hpp"
#include "diagnostics/telemetry_snapshot.hpp"

namespace tolvek::diagnostics {

void set_up_installation_identity(const std::function<Result<std::filesystem::path>()>& app_data_dir) {
  // The lambda gives TRY a function to return from, so all three failures meet in the one check
  // below.
  Result<std::string> identity = [&]() -> Result<std::string> {
    if (!app_data_dir) return fail("the application-data directory is not known");
    const std::filesystem::path dir = TRY(app_data_dir());
    return establish_installation_identity(dir);
  }();
  if (!identity) {
    capture_operation_message("diagnostics_identity", {}, false, identity.error());
    return;
  }
  // Also forwarded to an attached crash-reporter process; one attached later receives it then.
  set_installation_identity(*identity);
  // bind_report_client clears the user, so a client bound later does not get it from here.
  if (report_client_active()) set_report_user(*identity);
}

// A report copies the process-wide tags and contexts when it is captured, so earlier ones lack
// these.
void diagnostics_scope_tags(const std::string& version) {
  if (!report_client_active()) return;
  set_report_scope_tag("app.arch", "x86_64");
  set_report_scope_tag("app.os", "linux");
  boost::json::object runtime;
  if (auto cpus = logical_cpus_online()) {
    runtime["logicalCpus"] = *cpus;
  } else {
    runtime["logicalCpus"] = nullptr;
  }
  runtime["version"] = version;
  set_report_scope_context("runtime", std::move(runtime));
}

void start_diagnostics_watchdog(DiagnosticsStart start) {
  register_diagnostics_app(std::move(start.app));
  // A file write that succeeded but may not survive a power loss is noted, scrubbed, in the log.
  base::set_durability_warning_sink([](std::string_view line) noexcept { log_note(line); });
  force_diagnostics_clocks();
  set_up_installation_identity(start.app_data_dir);
  start_watchdog_thread(std::move(start.watchdog));
  diagnostics_scope_tags(start.version);
}

}  // namespace tolvek::diagnostics
