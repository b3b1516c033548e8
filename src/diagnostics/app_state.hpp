#pragma once
// The application facts that every operation report carries ("app_state"), and the process-wide
// clocks they are measured on.

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvek::diagnostics {

// What the reports need of the application's settings.
struct AppSettingsFacts {
  bool stealth_mode = false;
  std::string theme = "system";
  std::string language = "auto";
};

// How the diagnostics reach the application once it exists. Each member may be empty.
struct DiagnosticsAppSource {
  // Reads settings.json afresh; nothing when it cannot be resolved, read or parsed (defaults apply).
  std::function<std::optional<AppSettingsFacts>()> read_settings;
  // The process-wide Focus Mode flag at this moment.
  std::function<bool()> focus_mode;
  // The version of the web-view runtime; asked once per process, nothing when the query fails.
  std::function<std::optional<std::string>()> webview_version;
};

// Registers the application (set-up stage "setup_watchdog"). Only the first call counts.
void register_diagnostics_app(DiagnosticsAppSource source);

// {"webview", "stealthMode", "theme", "language", "focusMode", "screenPermission", "uptimeSeconds",
// "sinceLaunchSeconds"}, in this order.
boost::json::object performance_context_fields();

// Whole seconds since the diagnostics start instant ("uptimeSeconds").
std::uint64_t diagnostics_uptime_seconds();

// Fixes the diagnostics start instant and the launch offset (set-up stage "setup_watchdog").
void force_diagnostics_clocks();

}  // namespace tolvek::diagnostics
