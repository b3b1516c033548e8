/*
 * Passes each start-up step to the diagnostics and, in test builds, appends it to files named by
 * environment variables. A failed append is ignored.
 */
#include "app/startup/startup_trace.hpp"

#include "diagnostics/startup.hpp"

#ifdef TOLVEK_TEST_AUTOMATION
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#endif

namespace tolvek::app {

#ifdef TOLVEK_TEST_AUTOMATION
namespace {

// Opening and closing the file for each line leaves no descriptor to manage, and O_APPEND puts
// each write at the current end.
void append_line(const char* variable, const std::string& line) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace
#endif

void record_startup_trace_step(const char* step) {
  diagnostics::record_startup_step(step);
#ifdef TOLVEK_TEST_AUTOMATION
  append_line("TOLVEK_TEST_STARTUP_TRACE", std::string(step) + "\n");
  // The wall-clock moment too, so that a benchmark can line the steps up with its own clock.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Three decimals of a millisecond: step "ready" at 1700000000123.4567 is written as "ready
  // 1700000000123.457".
  append_line("TOLVEK_TEST_STARTUP_TIMES",
              fmt::format("{} {:.3f}\n", step, std::chrono::duration<double, std::milli>(now).count()));
#endif
}

}  // namespace tolvek::app
