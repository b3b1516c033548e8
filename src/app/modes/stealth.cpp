#include "app/modes/stealth.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <memory>

#include <boost/json/object.hpp>

#include "app/modes/focus_mode.hpp"
#include "app/modes/stealth_settings.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"
#include "runtime/timer.hpp"

namespace tolvek::app {
namespace {

void report_stealth_failure(const desktop::Window& window, bool hidden, const Status& outcome) {
  if (outcome) return;
  boost::json::object fields;
  fields["window"] = window.label();
  fields["stealth"] = hidden;
  diagnostics::capture_operation_event("windows_stealth", outcome.error(), std::move(fields));
}

// No window can be kept out of other programs' captures on X11. The request itself reaches the
// window (as the framework's content-protection setting does on other systems, which never fails the
// caller for the system's refusal); that it cannot be honoured is reported once per process and
// shown to the pages by app_status.
Status request_capture_exclusion(desktop::Window& window, bool excluded) {
  if (!excluded) return {};
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) report_stealth_failure(window, true, fail(std::string(kCaptureExclusionUnavailable)));
  return {};
}

}  // namespace

bool stealth_requested_by_settings(const desktop::App& app) {
  return stored_settings_or_defaults(app).application.stealth_mode.value_or(false);
}

Status apply_stealth_to_windows(desktop::App& app, const records::ApplicationSettings& application) {
  const auto theme = theme_from_setting(application.theme);
  std::vector<std::shared_ptr<desktop::Window>> windows;
  for (const auto& label : app.window_labels())
    if (auto window = app.window(label)) windows.push_back(std::move(window));
  for (const auto& window : windows) window->set_theme(theme);

  // A theme failure must not keep Stealth off any window: it is answered after all of them.
  Status first = {};
  if (focus_mode_active().load()) first = apply_main_window_theme(app, application.theme);

  const bool stealth = application.stealth_mode.value_or(false);
  for (const auto& window : windows) {
    Status protection = request_capture_exclusion(*window, stealth);
    Status hidden = set_window_alt_tab_hidden(*window, stealth);
    Status outcome = !protection ? protection : hidden;
    if (first && !outcome) first = outcome;
  }
  return first;
}

Status set_window_alt_tab_hidden(desktop::Window& window, bool hidden) {
  // The window layer keeps the hints and sends them again on every map.
  window.set_skip_taskbar(hidden);
  return {};
}

Status disable_browser_keys(desktop::Window& window) {
  window.disable_browser_keys();
  return {};
}

Status set_window_cloaked(desktop::Window& window, bool cloaked) {
  window.set_cloaked(cloaked);
  return {};
}

void cloak_with_reveal_fallback(desktop::App& app, const std::shared_ptr<desktop::Window>& window) {
  if (!window) return;
  if (auto cloaked = set_window_cloaked(*window, true); !cloaked) {
    TOLVEK_LOG_DIAGNOSTIC("Could not cloak {}: {}", window->label(), cloaked.error());
    return;
  }
  // A window closed meanwhile is not kept alive for its fallback.
  runtime::run_after(app.workers().executor(), std::chrono::milliseconds(kRevealFallbackMs),
                     [weak = std::weak_ptr<desktop::Window>(window)] {
                       if (auto shown = weak.lock()) (void)set_window_cloaked(*shown, false);
                     });
}

Status apply_new_window_stealth(const desktop::App& app, desktop::Window& window) {
  if (auto keys = disable_browser_keys(window); !keys) return keys;
  return set_window_alt_tab_hidden(window, stealth_requested_by_settings(app));
}

records::AppStatusRecord app_status() {
  return records::AppStatusRecord{.platform = "linux",
                                .content_protected = false,
                                .focusable = true,
                                .windows_backdrop = false,
                                .capture_shows_blank_window = false};
}

}  // namespace tolvek::app
