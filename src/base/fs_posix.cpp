// The real file system on POSIX calls. Every descriptor is opened close-on-exec, and every call is
// retried when a signal interrupts it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace tolvek::base {
namespace {

namespace fs = std::filesystem;

FsStatus ok() { return {}; }

// Reads errno, so it has to run straight after the failed call, before anything else can overwrite
// it.
template <typename T>
std::unexpected<FsError> last_error() {
  return std::unexpected(fs_error(errno));
}

// FIFOs, sockets and devices all come out as other.
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

// Holds no fields, so its methods share nothing but the descriptors callers pass in. Each turns a
// failing call's errno into an FsError before another call can change it.
class PosixFileSystem final : public FileSystem {
 public:
  // The mode counts only when the call creates the file, and the process umask still takes bits
  // off it.
  FsResult<int> open(const fs::path& path, const OpenOptions& o) override {
    int flags = O_CLOEXEC;
    switch (o.access) {
      case OpenAccess::read: flags |= O_RDONLY; break;
      case OpenAccess::write: flags |= O_WRONLY; break;
      case OpenAccess::read_write: flags |= O_RDWR; break;
    }
    if (o.create) flags |= O_CREAT;
    // POSIX leaves O_EXCL without O_CREAT undefined, so exclusive has no effect unless create is
    // set too.
    if (o.create && o.exclusive) flags |= O_EXCL;
    if (o.truncate) flags |= O_TRUNC;
    if (o.append) flags |= O_APPEND;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(o.mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error<int>();
    return fd;
  }

  // Makes one successful read at most, so the count may be below out.size(). For a non-empty span,
  // 0 means end of file.
  FsResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override {
    ssize_t got;
    do {
      got = ::read(fd, out.data(), out.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return last_error<std::size_t>();
    return static_cast<std::size_t>(got);
  }

  // The kernel may take only part of the bytes, so the loop goes on from what is done: of 10 bytes
  // with 4 taken, the next call offers the last 6. An error can therefore leave a first part
  // written. Empty input makes no call.
  FsStatus write(int fd, ByteView bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return last_error<void>();
      }
      done += static_cast<std::size_t>(put);
    }
    return ok();
  }

  FsStatus sync(int fd) override {
    if (::fsync(fd) != 0) return last_error<void>();
    return ok();
  }

  FsStatus close(int fd) override {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return last_error<void>();
    return ok();
  }

  FsStatus set_length(int fd, std::uint64_t length) override {
    // off_t is signed, and a larger length would turn negative in the cast below, so it is refused
    // before the file is touched.
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::unexpected(fs_error(EFBIG));
    int rc;
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return last_error<void>();
    return ok();
  }

  FsStatus set_mode(int fd, std::uint32_t mode) override {
    int rc;
    do {
      // Keeps the permission, set-user-ID, set-group-ID and sticky bits, and drops file-type bits.
      rc = ::fchmod(fd, static_cast<mode_t>(mode & 07777));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return last_error<void>();
    return ok();
  }

  // A missing path is an answer here, not an error: it gives an empty optional. So does a path
  // that runs through a non-directory, and a dangling link when links are followed.
  FsResult<std::optional<FileStat>> stat(const fs::path& path, bool follow_links) override {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStat>{};
      return last_error<std::optional<FileStat>>();
    }
    FileStat result;
    result.kind = kind_of(st.st_mode);
    result.size = static_cast<std::uint64_t>(st.st_size);
    // tv_nsec counts forward from tv_sec even before 1970: -1 s with 500,000,000 ns gives -1000 +
    // 500 = -500 ms.
    result.modified_unix_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    result.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    result.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    result.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    result.device = static_cast<std::uint64_t>(st.st_dev);
    result.inode = static_cast<std::uint64_t>(st.st_ino);
    return std::optional<FileStat>(result);
  }

  // An existing file at the target is replaced in one step. Moving between file systems fails, as
  // rename does not copy.
  FsStatus rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error<void>();
    return ok();
  }

  FsStatus remove(const fs::path& path) override {
    if (::unlink(path.c_str()) == 0) return ok();
    if (errno == EISDIR || errno == EPERM) {
      // unlink refuses directories (EISDIR on Linux, EPERM by POSIX); rmdir takes empty ones.
      const int unlink_errno = errno;
      if (::rmdir(path.c_str()) == 0) return ok();
      // rmdir saying "not a directory" means that unlink's refusal was the real reason. A file
      // that unlink rejects with EPERM is thus reported as EPERM, not ENOTDIR.
      if (errno == ENOTDIR) errno = unlink_errno;
    }
    return last_error<void>();
  }

  // Entries come in the order the directory yields them, unsorted. An error part way drops those
  // already gathered.
  FsResult<std::vector<DirEntry>> list(const fs::path& dir) override {
    int fd;
    do {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error<std::vector<DirEntry>>();
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
      // The stream did not take over the descriptor, so it is closed here. Once fdopendir
      // succeeds, closedir closes both. The errno is saved first because close may change it.
      const int saved = errno;
      ::close(fd);
      return std::unexpected(fs_error(saved));
    }
    std::vector<DirEntry> entries;
    for (;;) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end.
      // Only a zero set before each call tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (!entry) {
        if (errno != 0) {
          const int saved = errno;
          ::closedir(stream);
          return std::unexpected(fs_error(saved));
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      DirEntry item{std::string(name), FileKind::other};
      switch (entry->d_type) {
        case DT_REG: item.kind = FileKind::regular; break;
        case DT_DIR: item.kind = FileKind::directory; break;
        case DT_LNK: item.kind = FileKind::symlink; break;
        case DT_UNKNOWN: {
          // Some file systems leave the type out; ask for it without following links.
          struct stat st {};
          if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            item.kind = kind_of(st.st_mode);
          } else if (errno == ENOENT) {
            continue;  // removed while listing
          } else {
            const int saved = errno;
            ::closedir(stream);
            return std::unexpected(fs_error(saved));
          }
          break;
        }
        default: item.kind = FileKind::other; break;
      }
      entries.push_back(std::move(item));
    }
    ::closedir(stream);
    return entries;
  }

  // Makes one level only: a missing parent or an existing path is an error.
  FsStatus create_directory(const fs::path& path, std::uint32_t mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error<void>();
    return ok();
  }

  FsStatus sync_directory(const fs::path& dir) override {
    int fd;
    do {
      fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error<void>();
    const int rc = ::fsync(fd);
    // Taken before close, which may overwrite it. It has meaning only when rc is not 0.
    const int saved = errno;
    ::close(fd);
    // Some file systems cannot sync a directory (EINVAL); there is nothing more to make durable.
    if (rc != 0 && saved != EINVAL) return std::unexpected(fs_error(saved));
    return ok();
  }

  FsResult<fs::path> read_link(const fs::path& path) override {
    std::string target(256, '\0');
    for (;;) {
      const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
      if (got < 0) return last_error<fs::path>();
      // readlink cuts a long target silently and adds no terminator, so a full buffer proves
      // nothing. A target of exactly 256 bytes fills the first buffer and is read again with 512.
      if (static_cast<std::size_t>(got) < target.size()) {
        target.resize(static_cast<std::size_t>(got));
        return fs::path(std::move(target));
      }
      target.resize(target.size() * 2);  // possibly cut: ask again with more room
    }
  }
};

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

FsError fs_error(int code) { return FsError{code, os_error_text(code)}; }

// The same two codes that stat above turns into an empty result.
bool is_not_found(const FsError& error) { return error.code == ENOENT || error.code == ENOTDIR; }

// Built on the first call, thread-safely, and shared by all callers.
FileSystem& posix_file_system() {
  static PosixFileSystem instance;
  return instance;
}

// Checks and changes the mode through one descriptor, so both act on the same object even if the
// path is renamed meanwhile. O_NOFOLLOW makes a symbolic link at the end of the path an error.
FsStatus restrict_to_owner(const fs::path& path, bool directory) {
  // Non-blocking: opening a FIFO put where a file was expected must not hang.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error<void>();
  struct stat st {};
  FsStatus result = ok();
  if (::fstat(fd, &st) != 0) {
    result = last_error<void>();
  } else {
    // A file keeps just its owner bits: 0644 becomes 0600 and 0755 becomes 0700. A directory gets
    // 0700 whatever it had.
    const mode_t wanted = directory ? 0700 : (st.st_mode & 0700);
    // Compares the special bits too, so 04700 is also reduced to 0700. A mode that already fits is
    // not written again.
    if ((st.st_mode & 07777) != wanted) {
      int rc;
      do {
        rc = ::fchmod(fd, wanted);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) result = last_error<void>();
    }
  }
  ::close(fd);
  // Failures are kept in result rather than returned at once, so the descriptor is closed on each
  // path and close cannot disturb the reported errno.
  return result;
}

}  // namespace tolvek::base
