/*
 * Writes each line to standard output and to the log under one lock, so concurrent lines stay
 * whole and in the same order in both; without a log file, output goes on.
 */
#include "local_platform/console.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>


namespace tolvek::local_platform {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Console::Console(std::filesystem::path log_file) {
  fd_ = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The mode given to open applies only to a newly created file; this also narrows an existing
  // one.
  if (fd_ >= 0) ::fchmod(fd_, 0600);
}

Console::~Console() {
  if (fd_ >= 0) ::close(fd_);
}

void Console::line(std::string_view text) {
  std::string out(text);
  out += '\n';
  std::lock_guard lock(mutex_);
  write_all(STDOUT_FILENO, out);
  if (fd_ >= 0) write_all(fd_, out);
}

}  // namespace tolvek::local_platform
