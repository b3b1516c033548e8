#pragma once
// The diagnostic log: a background failure or notable repair that the user does not see. One
// scrubbed line on standard error and one error-level "native_callback" report with the call site.
//
//   TOLVEK_LOG_DIAGNOSTIC("Could not save the window geometry");
//   TOLVEK_LOG_DIAGNOSTIC("Could not restore the workspace for a second launch: {}", error);
//
// A message without arguments is taken as it is (braces included); with arguments it is a fmt
// format, checked at compile time.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tolvek::diagnostics {

struct SourceLocation {
  const char* file;  // relative to the source root (the build maps the prefix away)
  unsigned line;
};

void log_diagnostic(SourceLocation where, std::string_view message) noexcept;

template <typename... Args>
  requires(sizeof...(Args) > 0)
void log_diagnostic(SourceLocation where, fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    log_diagnostic(where, std::string_view(text));
  } catch (...) {
    // Diagnostics never fail their caller.
  }
}

// A note about a repair made on the way, which needs no report (a damaged journal tail dropped, an
// unreadable file kept aside): one scrubbed line on standard error, nothing else.
//
//   diagnostics::log_note("Dropping damaged sessions journal records");
//   diagnostics::log_note("Kept the unreadable sessions file as {}", copy.string());
void log_note(std::string_view message) noexcept;

template <typename... Args>
  requires(sizeof...(Args) > 0)
void log_note(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    log_note(std::string_view(text));
  } catch (...) {
  }
}

// Writes the text and one line break to standard error as one write, without scrubbing. A process
// without a usable standard error discards the line; a closed pipe does not raise SIGPIPE.
void write_standard_error_line(std::string_view text) noexcept;

}  // namespace tolvek::diagnostics

#define TOLVEK_LOG_DIAGNOSTIC(...) \
  ::tolvek::diagnostics::log_diagnostic(::tolvek::diagnostics::SourceLocation{__FILE__, __LINE__}, __VA_ARGS__)
