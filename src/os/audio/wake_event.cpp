/*
 * Wraps a non-blocking eventfd whose kernel counter is the whole state: signalling adds one, and
 * consuming reads the counter back to zero.
 */
#include "os/audio/wake_event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tolvek::os::audio {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::signal() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

bool WakeEvent::consume() noexcept {
  std::uint64_t count = 0;
  // Several signals before one read collapse into a single true; with none pending the read fails
  // at once.
  return read(fd_, &count, sizeof count) == sizeof count && count > 0;
}

}  // namespace tolvek::os::audio
