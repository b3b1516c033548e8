/*
 * Answers the page's telemetry commands by copying diagnostics data into JSON records or by
 * passing a heartbeat on. Each handler gets arguments that are already parsed and settles the call
 * through its reply. The table at the end ties the command names to the handlers, their argument
 * and answer types and the way they run.
 */
#include "app/telemetry/telemetry_commands.hpp"

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/command_contract.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/heartbeat.hpp"
#include "diagnostics/telemetry_snapshot.hpp"

namespace tolvek::app {
namespace {

void configuration_command(desktop::CommandCall& call, desktop::NoArgs) {
  // Without an App the version is empty and the release reads "tolvek@".
  const std::string version = call.app ? call.app->context().config.version : std::string();
  call.reply.succeed(json::to_value(telemetry_configuration(version)));
}

void snapshot_command(desktop::CommandCall& call, desktop::NoArgs) {
  diagnostics::TelemetrySnapshot parts = diagnostics::telemetry_snapshot();
  // This is the app's JSON record, not the diagnostics type of the same name above. The parts are
  // a local value, so their strings and JSON trees can be moved into it.
  TelemetrySnapshot answer;
  answer.breadcrumbs.reserve(parts.breadcrumbs.size());
  for (auto& breadcrumb : parts.breadcrumbs) answer.breadcrumbs.push_back(std::move(breadcrumb));
  answer.user.id = std::move(parts.user_id);
  answer.contexts.os = std::move(parts.os);
  answer.contexts.device = std::move(parts.device);
  answer.contexts.compiler = std::move(parts.compiler);
  // Filled by position, so the order must match the fields of TelemetryAppDiagnostics.
  answer.contexts.app_diagnostics = {parts.logical_cpus, parts.uptime_seconds};
  answer.contexts.app_state = std::move(parts.app_state);
  call.reply.succeed(json::to_value(answer));
}

void heartbeat_command(desktop::CommandCall& call, TelemetryHeartbeatArgs args) {
  // The label comes from the command layer (the calling web view's window), never from the page.
  if (!call.window) {
    // Asked only for its refusal text. Should it succeed all the same, the fixed text is used, so
    // a call without a window fails either way.
    auto refused = desktop::window_arg(call, call.name);
    return call.reply.fail(refused ? std::string("the calling window is not known") : refused.error());
  }
  diagnostics::telemetry_heartbeat(*call.window, args.visible);
  call.reply.succeed(nullptr);
}

}  // namespace

std::string telemetry_release(std::string_view version) { return "tolvek@" + std::string(version); }

TelemetryConfiguration telemetry_configuration(std::string_view version) {
  TelemetryConfiguration configuration;
  configuration.enabled = true;
  configuration.release = telemetry_release(version);
  configuration.environment = "production";
  configuration.dsn = diagnostics::crash_client_dsn();
  configuration.os = "linux";
  configuration.arch = "x86_64";
  return configuration;
}

// The handler's second parameter must be the argument type named first in its entry, and the value
// it replies with should have the shape of the second.
std::vector<desktop::CommandEntry> telemetry_commands() {
  return {
      desktop::declare<desktop::NoArgs, TelemetryConfiguration>("telemetry_configuration", desktop::RunKind::direct,
                                                                 configuration_command),
      desktop::declare<desktop::NoArgs, TelemetrySnapshot>("telemetry_snapshot", desktop::RunKind::direct,
                                                           snapshot_command),
      desktop::declare<TelemetryHeartbeatArgs, desktop::NoAnswer>("telemetry_heartbeat", desktop::RunKind::async,
                                                                  heartbeat_command),
  };
}

}  // namespace tolvek::app
