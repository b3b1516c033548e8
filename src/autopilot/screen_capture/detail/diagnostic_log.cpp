/*
 * Sends each diagnostic message to the installed sink or else to standard error, with one mutex
 * held through the output.
 */
#include "autopilot/screen_capture/detail/diagnostic_log.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace tolvek::autopilot::screen_capture::detail {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

}  // namespace

void log_diagnostic(std::string_view message, std::source_location where) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    // The sink gets the message without its source location. It runs with the mutex held, so it
    // must not log or replace the sink itself.
    sink()(std::string(message));
    return;
  }
  fmt::print(stderr, "{}:{}: {}\n", where.file_name(), where.line(), message);
}

void set_diagnostic_sink(std::function<void(const std::string&)> s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace tolvek::autopilot::screen_capture::detail
