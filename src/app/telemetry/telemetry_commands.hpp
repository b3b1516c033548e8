#pragma once
// The web views' crash-reporting commands: how to set up their own reporting
// (telemetry_configuration), what their reports carry from the core (telemetry_snapshot), and
// their sign of life (telemetry_heartbeat).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "desktop/dispatch.hpp"
#include "json/codec.hpp"

namespace tolvek::app {

struct TelemetryConfiguration {
  bool enabled = true;
  std::string release;
  std::string environment;
  std::string dsn;
  std::string os;
  std::string arch;
};
constexpr auto json_record(std::type_identity<TelemetryConfiguration>) {
  namespace j = tolvek::json;
  return j::record<TelemetryConfiguration>(
      "TelemetryConfiguration", j::required("enabled", &TelemetryConfiguration::enabled),
      j::required("release", &TelemetryConfiguration::release),
      j::required("environment", &TelemetryConfiguration::environment),
      j::required("dsn", &TelemetryConfiguration::dsn), j::required("os", &TelemetryConfiguration::os),
      j::required("arch", &TelemetryConfiguration::arch));
}

struct TelemetryUser {
  std::optional<std::string> id;
};
constexpr auto json_record(std::type_identity<TelemetryUser>) {
  namespace j = tolvek::json;
  return j::record<TelemetryUser>("TelemetryUser", j::optional("id", &TelemetryUser::id));
}

struct TelemetryAppDiagnostics {
  std::optional<std::uint64_t> logical_cpus;
  std::uint64_t uptime_seconds = 0;
};
constexpr auto json_record(std::type_identity<TelemetryAppDiagnostics>) {
  namespace j = tolvek::json;
  return j::record<TelemetryAppDiagnostics>("TelemetryAppDiagnostics",
                                            j::optional("logicalCpus", &TelemetryAppDiagnostics::logical_cpus),
                                            j::required("uptimeSeconds", &TelemetryAppDiagnostics::uptime_seconds));
}

// The contexts in the order the page merges them over its event's own.
struct TelemetryContexts {
  boost::json::value os;
  boost::json::value device;
  boost::json::value compiler;
  TelemetryAppDiagnostics app_diagnostics;
  boost::json::value app_state;
};
constexpr auto json_record(std::type_identity<TelemetryContexts>) {
  namespace j = tolvek::json;
  return j::record<TelemetryContexts>(
      "TelemetryContexts", j::required("os", &TelemetryContexts::os),
      j::required("device", &TelemetryContexts::device), j::required("compiler", &TelemetryContexts::compiler),
      j::required("app_diagnostics", &TelemetryContexts::app_diagnostics),
      j::required("app_state", &TelemetryContexts::app_state));
}

struct TelemetrySnapshot {
  std::vector<boost::json::value> breadcrumbs;
  TelemetryUser user;
  TelemetryContexts contexts;
};
constexpr auto json_record(std::type_identity<TelemetrySnapshot>) {
  namespace j = tolvek::json;
  return j::record<TelemetrySnapshot>("TelemetrySnapshot", j::required("breadcrumbs", &TelemetrySnapshot::breadcrumbs),
                                      j::required("user", &TelemetrySnapshot::user),
                                      j::required("contexts", &TelemetrySnapshot::contexts));
}

struct TelemetryHeartbeatArgs {
  bool visible = false;
};
constexpr auto json_record(std::type_identity<TelemetryHeartbeatArgs>) {
  namespace j = tolvek::json;
  return j::record<TelemetryHeartbeatArgs>("TelemetryHeartbeatArgs",
                                           j::required("visible", &TelemetryHeartbeatArgs::visible));
}

// "tolvek@" and the version, the release every report names.
std::string telemetry_release(std::string_view version);

// The configuration of this build: always enabled, the release, "production", the crash-report
// address of the build settings, "linux" and "x86_64".
TelemetryConfiguration telemetry_configuration(std::string_view version);

// telemetry_configuration, telemetry_snapshot, telemetry_heartbeat.
std::vector<desktop::CommandEntry> telemetry_commands();

}  // namespace tolvek::app
