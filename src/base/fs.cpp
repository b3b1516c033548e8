// Helpers built on the file-system seam; they use only FileSystem's operations, so faults injected
// below them show up here as they would in production.
#include "base/fs.hpp"

#include <cerrno>

namespace tolvek::base {

namespace fs = std::filesystem;

// Any descriptor already held is closed first and its close error dropped. Without the self-check,
// assigning a handle to itself would close its descriptor and then lose it.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)fs_->close(fd_);
    fs_ = other.fs_;
    fd_ = other.fd_;
    // Ownership moves: with -1 here, the other handle's destructor does not close the same
    // descriptor again.
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) (void)fs_->close(fd_);
}

FsStatus FileHandle::close() {
  // A second close, or one on an empty handle, is a success that does nothing.
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;  // a failed close still releases the descriptor
  return fs_->close(fd);
}

FsResult<FileHandle> open_file(FileSystem& fs, const fs::path& path, const OpenOptions& options) {
  auto fd = TRY(fs.open(path, options));
  return FileHandle(fs, fd);
}

FsResult<Bytes> read_file(FileSystem& fs, const fs::path& path, std::optional<std::uint64_t> max_bytes) {
  auto file = TRY(open_file(fs, path, OpenOptions{}));
  Bytes content;
  std::uint8_t chunk[65536];
  for (;;) {
    auto got = TRY(file.read(chunk));
    if (got == 0) break;
    // Checked before appending, so content never grows past the limit. With a limit of 10, a
    // 10-byte file passes and an 11-byte one fails.
    if (max_bytes && content.size() + got > *max_bytes) return std::unexpected(fs_error(EFBIG));
    content.insert(content.end(), chunk, chunk + got);
  }
  // Closed by hand so that a close error fails the read; the early returns leave closing to the
  // destructor.
  TRY(file.close());
  return content;
}

FsResult<std::string> read_text_file(FileSystem& fs, const fs::path& path, std::optional<std::uint64_t> max_bytes) {
  auto bytes = TRY(read_file(fs, path, max_bytes));
  return to_string(bytes);
}

FsStatus create_directories(FileSystem& fs, const fs::path& path, std::uint32_t mode) {
  auto st = TRY(fs.stat(path, true));
  if (st) {
    if (st->kind == FileKind::directory) return {};
    return std::unexpected(fs_error(ENOTDIR));
  }
  const fs::path parent = path.parent_path();
  // Ends the recursion: a bare relative name has an empty parent, and the root is its own parent.
  if (!parent.empty() && parent != path) {
    TRY(create_directories(fs, parent, mode));
  }
  auto made = fs.create_directory(path, mode);
  if (!made && made.error().code == EEXIST) {
    // Created meanwhile by someone else: fine when it is a directory.
    auto again = fs.stat(path, true);
    if (again && *again && (*again)->kind == FileKind::directory) return {};
  }
  return made;
}

FsStatus remove_tree(FileSystem& fs, const fs::path& path) {
  // Not following links makes a link to a directory count as a symlink, so the link itself is
  // removed and the target's entries are never listed.
  auto st = TRY(fs.stat(path, false));
  if (!st) return {};
  if (st->kind == FileKind::directory) {
    auto entries = TRY(fs.list(path));
    for (const auto& entry : entries) {
      // The first failure stops the walk; entries removed before it stay removed.
      TRY(remove_tree(fs, path / entry.name));
    }
  }
  auto removed = fs.remove(path);
  // Something that vanished between the stat and the remove counts as removed.
  if (!removed && is_not_found(removed.error())) return {};
  return removed;
}

FsResult<bool> exists_no_follow(FileSystem& fs, const fs::path& path) {
  auto st = TRY(fs.stat(path, false));
  return st.has_value();
}

}  // namespace tolvek::base
