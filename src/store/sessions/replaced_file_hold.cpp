#include "store/sessions/replaced_file_hold.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace tolvek::store {
namespace {
// Files smaller than this are cheap to free and are closed where they were held.
constexpr std::uint64_t kReplacedFileBackgroundCloseBytes = 1'048'576;
}  // namespace

ReplacedFileHold::ReplacedFileHold(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

ReplacedFileHold::~ReplacedFileHold() {
  if (fd_ >= 0) ::close(fd_);
}

void ReplacedFileHold::release_replaced() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (size_ < kReplacedFileBackgroundCloseBytes) {
    ::close(fd);
    return;
  }
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the file is freed here, as it would be without the hold.
    ::close(fd);
  }
}

}  // namespace tolvek::store
