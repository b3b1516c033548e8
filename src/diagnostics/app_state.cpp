/*
 * Collects the application facts and uptimes that go into operation reports. The application
 * registers one source of callbacks, published through an atomic pointer, and
 * performance_context_fields asks it for settings and focus mode on each call, falling back to
 * defaults when there is none. The clocks are function-local statics fixed by their first use, so
 * force_diagnostics_clocks has to run early for the uptimes to count from start-up.
 */
#include "diagnostics/app_state.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <mutex>

#include "base/clock.hpp"
#include "diagnostics/whole_seconds.hpp"

namespace tolvek::diagnostics {
namespace {

// Monotonic and counting sleep, as these figures are meant.
using base::BootClock;

// Set at most once and never freed, so readers need no lock.
std::atomic<const DiagnosticsAppSource*> registered_source{nullptr};

BootClock::time_point diagnostics_start_instant() {
  static const BootClock::time_point instant = BootClock::now();
  return instant;
}

BootClock::time_point monotonic_origin() {
  static const BootClock::time_point origin = BootClock::now();
  return origin;
}

BootClock::duration launch_offset() {
  static const BootClock::duration offset = BootClock::now() - monotonic_origin();
  return offset;
}

boost::json::value webview_version(const DiagnosticsAppSource* source) {
  // Asked once, and only once the application can answer; a failed query stays null.
  static std::once_flag once;
  static std::optional<std::string> version;
  if (!source) return nullptr;
  // Returning before call_once when there is no source keeps the one attempt unspent, so a report
  // made before registration does not fix the version at null. call_once also makes the stored
  // version visible to threads that did not run the query.
  std::call_once(once, [&] {
    if (source->webview_version) version = source->webview_version();
  });
  if (!version) return nullptr;
  return boost::json::value(*version);
}

}  // namespace

void register_diagnostics_app(DiagnosticsAppSource source) {
  auto* candidate = new DiagnosticsAppSource(std::move(source));
  const DiagnosticsAppSource* expected = nullptr;
  // The release half publishes the finished object to the acquire load in
  // performance_context_fields. A later caller finds a non-null pointer and frees only its own
  // candidate, which no reader has seen.
  if (!registered_source.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
    delete candidate;
  }
}

void force_diagnostics_clocks() {
  diagnostics_start_instant();
  launch_offset();
}

std::uint64_t diagnostics_uptime_seconds() { return whole_seconds(BootClock::now() - diagnostics_start_instant()); }

boost::json::object performance_context_fields() {
  const DiagnosticsAppSource* source = registered_source.load(std::memory_order_acquire);
  AppSettingsFacts settings;
  if (source && source->read_settings) {
    if (auto read = source->read_settings()) settings = std::move(*read);
  }
  const bool focus = source && source->focus_mode && source->focus_mode();
  const BootClock::time_point now = BootClock::now();

  boost::json::object out;
  out["webview"] = webview_version(source);
  out["stealthMode"] = settings.stealth_mode;
  out["theme"] = settings.theme;
  out["language"] = settings.language;
  out["focusMode"] = focus;
  out["screenPermission"] = "unknown";
  out["uptimeSeconds"] = whole_seconds(now - diagnostics_start_instant());
  // The origin cancels out, leaving the time since the offset was fixed: with the origin at 100 s,
  // an offset of 2 s and now at 110 s, 10 - 2 gives 8 s.
  const BootClock::duration since_origin = now - monotonic_origin();
  out["sinceLaunchSeconds"] = whole_seconds(since_origin - launch_offset());
  return out;
}

}  // namespace tolvek::diagnostics
