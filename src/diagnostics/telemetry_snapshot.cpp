/*
 * Gathers the core's diagnostic state into one structure and puts breadcrumbs and facts about the
 * machine into JSON. telemetry_snapshot draws on the other functions here and caches nothing,
 * reading its parts one after another. A fact the system does not give is left out, null or empty,
 * and the rest is still delivered.
 */
#include "diagnostics/telemetry_snapshot.hpp"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "diagnostics/app_state.hpp"
#include "diagnostics/report_hooks.hpp"

namespace tolvek::diagnostics {

boost::json::object snapshot_breadcrumb(const Breadcrumb& breadcrumb) {
  boost::json::object out;
  // The division expects a count of microseconds: 1500000 becomes 1.5 seconds.
  out["timestamp"] = static_cast<double>(breadcrumb.timestamp.time_since_epoch().count()) / 1e6;
  if (breadcrumb.type != "default") out["type"] = breadcrumb.type;
  if (!breadcrumb.category.empty()) out["category"] = breadcrumb.category;
  if (breadcrumb.level != ReportLevel::info) out["level"] = report_level_name(breadcrumb.level);
  if (breadcrumb.message) out["message"] = *breadcrumb.message;
  if (!breadcrumb.data.empty()) out["data"] = breadcrumb.data;
  return out;
}

std::optional<std::uint64_t> logical_cpus_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 asks about the calling thread. The call also fails when the kernel's mask does
  // not fit the fixed size of cpu_set_t; the online count then stands in.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint64_t>(count);
  }
  return logical_cpus_online();
}

std::optional<std::uint64_t> logical_cpus_online() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(online);
}

boost::json::value operating_system_context() {
  utsname names{};
  if (::uname(&names) != 0) return nullptr;
  boost::json::object os;
  os["type"] = "os";
  os["name"] = "Linux";
  // In uname's terms the release is the kernel's number, such as 6.8.0, and the version is its
  // build text, so the field called version goes under the other key.
  os["version"] = names.release;
  os["kernel_version"] = names.version;
  return os;
}

boost::json::value device_context() {
  boost::json::object device;
  device["type"] = "device";
  utsname names{};
  if (::uname(&names) == 0) device["arch"] = names.machine;
  if (auto cpus = logical_cpus_online()) device["processor_count"] = *cpus;
  return device;
}

boost::json::value compiler_context() {
  boost::json::object compiler;
  compiler["type"] = "runtime";
#if defined(__clang__)
  // Clang defines __GNUC__ as well, so it has to be tested first.
  compiler["name"] = "clang";
#elif defined(__GNUC__)
  compiler["name"] = "g++";
#else
  compiler["name"] = "c++";
#endif
  compiler["version"] = __VERSION__;
  return compiler;
}

TelemetrySnapshot telemetry_snapshot() {
  TelemetrySnapshot snapshot;
  for (const Breadcrumb& breadcrumb : breadcrumb_journal()) snapshot.breadcrumbs.emplace_back(snapshot_breadcrumb(breadcrumb));
  snapshot.user_id = installation_identity();
  snapshot.os = operating_system_context();
  snapshot.device = device_context();
  snapshot.compiler = compiler_context();
  // This count follows the affinity mask, while the device's processor_count does not: a process
  // bound to 2 of 8 online processors gives 2 here and 8 there.
  snapshot.logical_cpus = logical_cpus_available();
  snapshot.uptime_seconds = diagnostics_uptime_seconds();
  snapshot.app_state = performance_context_fields();
  return snapshot;
}

}  // namespace tolvek::diagnostics
