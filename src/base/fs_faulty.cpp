/*
 * Wraps another file system and makes chosen operations fail on demand. Each operation first asks
 * next(), which counts the call and returns an errno value or 0; on 0 the call is forwarded to
 * inner_, otherwise that error is returned. Faults are armed either for one coming call or for all
 * calls of a kind, and the counters, the armed list and the standing codes share one mutex. The
 * mutex is released before inner_ is called.
 */
#include "base/fs_faulty.hpp"

#include <algorithm>

namespace tolvek::base {
namespace {

std::size_t index(FsOp op) { return static_cast<std::size_t>(op); }

}  // namespace

void FaultyFileSystem::fail_nth(FsOp op, std::size_t nth, int code) {
  std::lock_guard lock(mutex_);
  // Turns a count relative to now into an absolute call number: after 3 calls, nth 2 arms call 5.
  // An nth of 0 is taken as 1, the very next call.
  armed_[index(op)].push_back({counts_[index(op)] + std::max<std::size_t>(nth, 1), code});
}

// Stays in force until clear() or another call for the same kind; code 0 switches it off.
void FaultyFileSystem::fail_always(FsOp op, int code) {
  std::lock_guard lock(mutex_);
  always_[index(op)] = code;
}

// The call counts are kept, so count() still covers calls made before this.
void FaultyFileSystem::clear() {
  std::lock_guard lock(mutex_);
  always_.fill(0);
  for (auto& list : armed_) list.clear();
}

std::size_t FaultyFileSystem::count(FsOp op) const {
  std::lock_guard lock(mutex_);
  return counts_[index(op)];
}

int FaultyFileSystem::next(FsOp op) {
  std::lock_guard lock(mutex_);
  // Incremented before the comparison, so the first call is number 1. Calls that are made to fail
  // are counted too.
  const std::size_t call = ++counts_[index(op)];
  auto& armed = armed_[index(op)];
  for (auto it = armed.begin(); it != armed.end(); ++it) {
    if (it->at_call == call) {
      const int code = it->code;
      // An armed fault fires once. The code is copied beforehand because erasing invalidates the
      // iterator.
      armed.erase(it);
      return code;
    }
  }
  // Reached only when no armed fault matches, so an armed code wins over the standing one; 0 means
  // no fault.
  return always_[index(op)];
}

// Returns from the enclosing method on a fault, so it has to stand before the forwarding call;
// inner_ is then never reached and nothing on disk changes.
#define TOLVEK_FAULT(op)                                        \
  if (const int code = next(op); code != 0) {                   \
    return std::unexpected(fs_error(code));                     \
  }

FsResult<int> FaultyFileSystem::open(const std::filesystem::path& path, const OpenOptions& options) {
  TOLVEK_FAULT(FsOp::open)
  return inner_.open(path, options);
}

FsResult<std::size_t> FaultyFileSystem::read(int fd, std::span<std::uint8_t> out) {
  TOLVEK_FAULT(FsOp::read)
  return inner_.read(fd, out);
}

FsStatus FaultyFileSystem::write(int fd, ByteView bytes) {
  TOLVEK_FAULT(FsOp::write)
  return inner_.write(fd, bytes);
}

FsStatus FaultyFileSystem::sync(int fd) {
  TOLVEK_FAULT(FsOp::sync)
  return inner_.sync(fd);
}

FsStatus FaultyFileSystem::close(int fd) {
  // A failed close still releases the descriptor, as on Linux, so that tests leak nothing.
  if (const int code = next(FsOp::close); code != 0) {
    (void)inner_.close(fd);
    return std::unexpected(fs_error(code));
  }
  return inner_.close(fd);
}

FsStatus FaultyFileSystem::set_length(int fd, std::uint64_t length) {
  TOLVEK_FAULT(FsOp::set_length)
  return inner_.set_length(fd, length);
}

FsStatus FaultyFileSystem::set_mode(int fd, std::uint32_t mode) {
  TOLVEK_FAULT(FsOp::set_mode)
  return inner_.set_mode(fd, mode);
}

FsResult<std::optional<FileStat>> FaultyFileSystem::stat(const std::filesystem::path& path, bool follow_links) {
  TOLVEK_FAULT(FsOp::stat)
  return inner_.stat(path, follow_links);
}

FsStatus FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  TOLVEK_FAULT(FsOp::rename)
  return inner_.rename(from, to);
}

FsStatus FaultyFileSystem::remove(const std::filesystem::path& path) {
  TOLVEK_FAULT(FsOp::remove)
  return inner_.remove(path);
}

FsResult<std::vector<DirEntry>> FaultyFileSystem::list(const std::filesystem::path& dir) {
  TOLVEK_FAULT(FsOp::list)
  return inner_.list(dir);
}

FsStatus FaultyFileSystem::create_directory(const std::filesystem::path& path, std::uint32_t mode) {
  TOLVEK_FAULT(FsOp::create_directory)
  return inner_.create_directory(path, mode);
}

FsStatus FaultyFileSystem::sync_directory(const std::filesystem::path& dir) {
  TOLVEK_FAULT(FsOp::sync_directory)
  return inner_.sync_directory(dir);
}

FsResult<std::filesystem::path> FaultyFileSystem::read_link(const std::filesystem::path& path) {
  TOLVEK_FAULT(FsOp::read_link)
  return inner_.read_link(path);
}

#undef TOLVEK_FAULT

}  // namespace tolvek::base
