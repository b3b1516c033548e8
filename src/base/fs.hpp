#pragma once
// The file-system seam: every file operation of the stores goes through a FileSystem, so that tests
// can make any one of them fail (FaultyFileSystem) and production uses posix_file_system().
//
// Errors carry the errno value next to the operating system's text, because callers act on a few of
// them: nothing at the path (stat), the name already taken (exclusive creation), access refused
// (rename retries).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::base {

struct FsError {
  int code = 0;         // errno value
  std::string message;  // the system's text, e.g. "No such file or directory (os error 2)"
};

template <typename T>
using FsResult = Expected<T, FsError>;
using FsStatus = FsResult<void>;

// "<strerror text> (os error <code>)".
std::string os_error_text(int code);
FsError fs_error(int code);

// ENOENT or ENOTDIR: nothing exists at the path.
bool is_not_found(const FsError& error);

// A Result for callers that only pass the message on.
template <typename T>
Result<T> to_result(FsResult<T> r) {
  if (!r) return fail(std::move(r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

enum class FileKind { regular, directory, symlink, other };

struct FileStat {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t modified_unix_ms = 0;
  std::uint32_t mode = 0;  // permission bits
  // Enough to tell that a file was replaced or touched, even within one millisecond.
  std::int64_t modified_ns = 0;  // since the Unix epoch
  std::int64_t changed_ns = 0;   // the last change of content or metadata (st_ctim)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// True when both describe one version of a file: the same file (device and inode), neither resized
// nor modified in between. For caches of what was read from it.
inline bool same_file_version(const FileStat& a, const FileStat& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::other;  // of the entry itself; links are not followed
};

enum class OpenAccess { read, write, read_write };

struct OpenOptions {
  OpenAccess access = OpenAccess::read;
  bool create = false;     // create when missing
  bool exclusive = false;  // with create: fail with EEXIST when the name exists (never opens it)
  bool truncate = false;
  bool append = false;
  std::uint32_t mode = 0666;  // for a created file, before the umask
};

// Operations counted and failed by FaultyFileSystem, one kind per member function.
enum class FsOp {
  open,
  read,
  write,
  sync,
  close,
  stat,
  rename,
  remove,
  list,
  create_directory,
  sync_directory,
  set_length,
  set_mode,
  read_link,
};
inline constexpr std::size_t kFsOpCount = 14;
static_assert(static_cast<std::size_t>(FsOp::read_link) + 1 == kFsOpCount);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A file descriptor; every open file must be closed through close() (FileHandle does it).
  virtual FsResult<int> open(const std::filesystem::path& path, const OpenOptions& options) = 0;
  // Reads up to out.size() bytes; 0 at the end of the file.
  virtual FsResult<std::size_t> read(int fd, std::span<std::uint8_t> out) = 0;
  // Writes all bytes (looping over short writes) or fails.
  virtual FsStatus write(int fd, ByteView bytes) = 0;
  // Flushes the file's data and metadata to the disk.
  virtual FsStatus sync(int fd) = 0;
  virtual FsStatus close(int fd) = 0;
  // Cuts or extends the open file to `length` bytes; the file position does not move.
  virtual FsStatus set_length(int fd, std::uint64_t length) = 0;
  // Sets the open file's permission bits exactly (the umask does not apply).
  virtual FsStatus set_mode(int fd, std::uint32_t mode) = 0;

  // Nothing at the path (ENOENT, ENOTDIR) gives an empty optional; other failures are errors.
  // With follow_links false, a symbolic link is reported as FileKind::symlink.
  virtual FsResult<std::optional<FileStat>> stat(const std::filesystem::path& path, bool follow_links) = 0;
  // Replaces `to` atomically when it exists.
  virtual FsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file, a symbolic link (not its target) or an empty directory.
  virtual FsStatus remove(const std::filesystem::path& path) = 0;
  // The entries of a directory, without "." and "..", in the order the system gives them.
  virtual FsResult<std::vector<DirEntry>> list(const std::filesystem::path& dir) = 0;
  // Creates one directory; EEXIST when something exists at the path.
  virtual FsStatus create_directory(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Makes the directory's entries (a rename or a new file in it) durable.
  virtual FsStatus sync_directory(const std::filesystem::path& dir) = 0;
  // The text stored in a symbolic link (EINVAL when the path is not one).
  virtual FsResult<std::filesystem::path> read_link(const std::filesystem::path& path) = 0;
};

// The real file system.
FileSystem& posix_file_system();

// An open file that is closed when the handle goes away (errors of that late close are dropped:
// callers that care call close() themselves).
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fs_(other.fs_), fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  FsResult<std::size_t> read(std::span<std::uint8_t> out) { return fs_->read(fd_, out); }
  FsStatus write(ByteView bytes) { return fs_->write(fd_, bytes); }
  FsStatus sync() { return fs_->sync(fd_); }
  FsStatus set_length(std::uint64_t length) { return fs_->set_length(fd_, length); }
  FsStatus close();

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

FsResult<FileHandle> open_file(FileSystem& fs, const std::filesystem::path& path, const OpenOptions& options);

// The whole content of a file. With `max_bytes`, a file longer than that fails with EFBIG.
FsResult<Bytes> read_file(FileSystem& fs, const std::filesystem::path& path,
                          std::optional<std::uint64_t> max_bytes = std::nullopt);
FsResult<std::string> read_text_file(FileSystem& fs, const std::filesystem::path& path,
                                     std::optional<std::uint64_t> max_bytes = std::nullopt);

// Creates the directory and its missing parents. A path that exists and is not a directory (after
// following links) fails with ENOTDIR.
FsStatus create_directories(FileSystem& fs, const std::filesystem::path& path, std::uint32_t mode = 0777);

// Removes a file, or a directory with everything below it. Symbolic links are removed, never
// followed. Nothing at the path is success.
FsStatus remove_tree(FileSystem& fs, const std::filesystem::path& path);

// True when something (a symbolic link included) exists at the path itself, not following links.
FsResult<bool> exists_no_follow(FileSystem& fs, const std::filesystem::path& path);

// Makes a directory (`directory` true: mode exactly 0700) or a regular file (its owner's bits kept,
// none for the group or others) private to its owner, on the real file system. The path is opened
// without following a link there, so that a link's target is never changed: a link fails (ELOOP,
// or ENOTDIR for a directory). The mode is only written when it differs.
FsStatus restrict_to_owner(const std::filesystem::path& path, bool directory);

}  // namespace tolvek::base
