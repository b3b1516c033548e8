#pragma once
// What a web view's own crash reports carry from the core: the breadcrumb journal, the installation
// identity and the core's contexts, so that the page's reports and the core's share one trail and
// one user.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/report_records.hpp"

namespace tolvek::diagnostics {

struct TelemetrySnapshot {
  // The journal, oldest first, each in the protocol's breadcrumb form.
  boost::json::array breadcrumbs;
  // The installation identity; none while it is not known.
  std::optional<std::string> user_id;
  boost::json::value os;
  boost::json::value device;
  boost::json::value compiler;
  std::optional<std::uint64_t> logical_cpus;
  std::uint64_t uptime_seconds = 0;
  boost::json::object app_state;
};

// Read afresh at every call: the journal, the identity, the settings and the clocks.
TelemetrySnapshot telemetry_snapshot();

// A breadcrumb in the protocol's form: "timestamp" (Unix seconds with a fraction), then "type" unless
// "default", "category" unless empty, "level" unless info, "message" when there is one and "data"
// unless empty.
boost::json::object snapshot_breadcrumb(const Breadcrumb& breadcrumb);

// The processors this process may run on (its affinity mask); none when that cannot be read.
std::optional<std::uint64_t> logical_cpus_available();
// The processors the system has online; none when it does not say.
std::optional<std::uint64_t> logical_cpus_online();

// The operating system, the device and the compiler this program was built with, as crash-report
// contexts.
boost::json::value operating_system_context();
boost::json::value device_context();
boost::json::value compiler_context();
// The key under which compiler_context() travels.
inline constexpr std::string_view kCompilerContextKey = "compiler";

}  // namespace tolvek::diagnostics
