#include "diagnostics/log.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cerrno>
#include <string>

#include "diagnostics/scrub.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::diagnostics {
namespace {

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // no standard error (EBADF), a closed pipe, a full disk: the line is dropped
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void write_standard_error_line(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');

    // SIGPIPE is held back for this thread while writing, and a SIGPIPE that the write raised is
    // taken away again, so that a reader that went away cannot end the program.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) == 0;
    sigset_t pending_before;
    sigemptyset(&pending_before);
    sigpending(&pending_before);
    const bool already_pending = sigismember(&pending_before, SIGPIPE) == 1;

    write_all(STDERR_FILENO, line.data(), line.size());

    if (masked) {
      if (!already_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  } catch (...) {
  }
}

void log_note(std::string_view message) noexcept {
  try {
    write_standard_error_line(scrub_sensitive_text(message));
  } catch (...) {
  }
}

void log_diagnostic(SourceLocation where, std::string_view message) noexcept {
  try {
    // The line goes to the session journal on a Linux desktop, so it is scrubbed like a report.
    write_standard_error_line(scrub_sensitive_text(message));
    boost::json::object fields;
    fields["file"] = where.file ? where.file : "";
    fields["line"] = static_cast<std::uint64_t>(where.line);
    capture_operation_message("native_callback", std::move(fields), false, message);
  } catch (...) {
  }
}

}  // namespace tolvek::diagnostics
