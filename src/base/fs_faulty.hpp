#pragma once
// A FileSystem for tests that passes every operation to another one (normally the real one on a
// temporary directory) and fails chosen calls with a chosen errno, without performing them.

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/fs.hpp"

namespace tolvek::base {

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner = posix_file_system()) : inner_(inner) {}

  // The nth call (1 = the next one) of that kind from now on fails with `code`. Several can be armed.
  void fail_nth(FsOp op, std::size_t nth, int code = EIO);
  // Every call of that kind from now on fails with `code`, until clear().
  void fail_always(FsOp op, int code = EIO);
  void clear();
  // Calls of that kind so far, failed ones included.
  std::size_t count(FsOp op) const;

  FsResult<int> open(const std::filesystem::path& path, const OpenOptions& options) override;
  FsResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override;
  FsStatus write(int fd, ByteView bytes) override;
  FsStatus sync(int fd) override;
  FsStatus close(int fd) override;
  FsStatus set_length(int fd, std::uint64_t length) override;
  FsStatus set_mode(int fd, std::uint32_t mode) override;
  FsResult<std::optional<FileStat>> stat(const std::filesystem::path& path, bool follow_links) override;
  FsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  FsStatus remove(const std::filesystem::path& path) override;
  FsResult<std::vector<DirEntry>> list(const std::filesystem::path& dir) override;
  FsStatus create_directory(const std::filesystem::path& path, std::uint32_t mode) override;
  FsStatus sync_directory(const std::filesystem::path& dir) override;
  FsResult<std::filesystem::path> read_link(const std::filesystem::path& path) override;

 private:
  struct Armed {
    std::size_t at_call;  // absolute call number of that kind
    int code;
  };
  // Counts the call; returns the errno to fail with, or 0.
  int next(FsOp op);

  FileSystem& inner_;
  mutable std::mutex mutex_;
  std::array<std::size_t, kFsOpCount> counts_{};
  std::array<int, kFsOpCount> always_{};
  std::array<std::vector<Armed>, kFsOpCount> armed_{};
};

}  // namespace tolvek::base
