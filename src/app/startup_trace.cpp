/*
 * Passes each start-up step to the diagnostics record and, in test builds, also appends it as a
 * line to the file that TOLVEK_TEST_STARTUP_TRACE names.
 */
#include "app/startup_trace.hpp"

#include "diagnostics/startup.hpp"

#ifdef TOLVEK_TEST_AUTOMATION
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#endif

namespace tolvek::app {

void record_startup_trace_step(const char* step) {
  diagnostics::record_startup_step(step);
#ifdef TOLVEK_TEST_AUTOMATION
  const char* trace = std::getenv("TOLVEK_TEST_STARTUP_TRACE");
  if (!trace || !*trace) return;
  const int fd = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Name and newline go out in one append, so steps from several threads do not split each other's
  // lines.
  const std::string line = std::string(step) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
#endif
}

}  // namespace tolvek::app
