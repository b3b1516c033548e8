#pragma once
// A minimal diagnostic log for the OCR steps until the shared diagnostics library is merged: one line
// on standard error with the source location. Tests can watch the lines through a sink.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvek::autopilot::screen_capture::detail {

void log_diagnostic(std::string_view message, std::source_location where = std::source_location::current());

// Replaces the output of log_diagnostic (an empty function restores standard error).
void set_diagnostic_sink(std::function<void(const std::string&)> sink);

}  // namespace tolvek::autopilot::screen_capture::detail
