#include "store/atomic_writer.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/random.hpp"

namespace tolvek::store {
namespace {

namespace stdfs = std::filesystem;
using base::FileSystem;
using base::FsError;

Status fail_fs(const FsError& error) { return fail(error.message); }

bool is_access_denied(const FsError& error) { return error.code == EACCES || error.code == EPERM; }

// The directory a target lives in, or none for a root or an empty path.
std::optional<stdfs::path> parent_of(const stdfs::path& path) {
  if (path.empty() || !path.has_filename()) return std::nullopt;
  stdfs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  return parent;
}

std::string quoted_path(const stdfs::path& dir) {
  std::string out = "\"";
  for (char c : dir.string()) {
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

struct TemporaryFile {
  stdfs::path path;
  int fd = -1;
};

// Creates ".tmp" + six random letters or digits in `dir`, exclusively: an existing name is never
// opened, another one is drawn.
Result<TemporaryFile> create_temporary_file(FileSystem& fs, const stdfs::path& dir) {
  base::OpenOptions options;
  options.access = base::OpenAccess::read_write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  for (std::uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    auto suffix = base::random_alnum(6);
    if (!suffix) return fail(std::move(suffix.error()));
    stdfs::path candidate = dir / (".tmp" + *suffix);
    auto fd = fs.open(candidate, options);
    if (fd) return TemporaryFile{std::move(candidate), *fd};
    if (fd.error().code != EEXIST) return fail(std::move(fd.error().message));
  }
  return fail(fmt::format("too many temporary files exist at path {}", quoted_path(dir)));
}

// Flushes, closes and renames the temporary file over the target, then flushes the directory. The
// temporary file is gone afterwards whatever happens (renamed or deleted).
Status finish_temporary_file(FileSystem& fs, TemporaryFile& temp, const stdfs::path& target,
                             const stdfs::path& dir) {
  auto discard = [&](Status failure) -> Status {
    if (temp.fd >= 0) (void)fs.close(temp.fd);
    temp.fd = -1;
    (void)fs.remove(temp.path);
    return failure;
  };
  if (auto synced = fs.sync(temp.fd); !synced) return discard(fail_fs(synced.error()));
  const int fd = temp.fd;
  temp.fd = -1;
  if (auto closed = fs.close(fd); !closed) return discard(fail_fs(closed.error()));
  for (int attempt = 1;; ++attempt) {
    auto renamed = fs.rename(temp.path, target);
    if (renamed) break;
    if (!is_access_denied(renamed.error()) || attempt >= kRenameAttempts) {
      return discard(fail_fs(renamed.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRenameRetryDelayMs));
  }
  // The new content is in place; without this the rename may not survive a power loss, so its
  // failure is reported (the target then already holds the new content).
  if (auto synced = fs.sync_directory(dir); !synced) return fail_fs(synced.error());
  return {};
}

}  // namespace

Status CappedWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::uint64_t room = count_ >= cap_ ? 0 : cap_ - count_;
    if (bytes.size() > room) {
      cap_reached_ = true;
      return fail(std::string(kNotesLimitMessage));
    }
    const std::size_t free = kCappedWriterBufferBytes - buffer_.size();
    if (bytes.size() <= free) {
      buffer_.append(bytes);
      count_ += bytes.size();
      return {};
    }
    if (!buffer_.empty()) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (bytes.size() >= kCappedWriterBufferBytes) {
      // Larger than the whole buffer: straight to the file.
      if (auto put = fs_.write(fd_, base::as_bytes(bytes)); !put) return fail_fs(put.error());
      count_ += bytes.size();
      return {};
    }
  }
  return {};
}

Status CappedWriter::flush() {
  if (buffer_.empty()) return {};
  auto put = fs_.write(fd_, base::as_bytes(buffer_));
  buffer_.clear();
  if (!put) return fail_fs(put.error());
  return {};
}

Status capped_writer_write(CappedWriter& writer, std::string_view bytes) { return writer.write(bytes); }

JsonValueWriter json_value_writer(const boost::json::value& value) {
  return [&value](json::Sink& sink, json::Style style) -> Status {
    json::TextWriter writer(sink, style, kCappedWriterBufferBytes);
    writer.value(value);
    return writer.finish();
  };
}

Status create_directories_durably(FileSystem& fs, const stdfs::path& path) {
  // Collect the missing directories from the innermost outwards.
  std::vector<stdfs::path> missing;
  stdfs::path current = path;
  while (!current.empty()) {
    auto st = fs.stat(current, true);
    if (!st) return fail_fs(st.error());
    if (*st) {
      if ((*st)->kind != base::FileKind::directory) return fail_fs(base::fs_error(ENOTDIR));
      break;
    }
    missing.push_back(current);
    stdfs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = fs.create_directory(*it, 0700);
    if (!made) {
      if (made.error().code != EEXIST) return fail_fs(made.error());
      auto again = fs.stat(*it, true);
      if (!again) return fail_fs(again.error());
      if (!*again || (*again)->kind != base::FileKind::directory) return fail_fs(made.error());
      continue;  // made meanwhile by someone else
    }
    stdfs::path parent = it->parent_path();
    if (parent.empty()) parent = ".";
    if (auto synced = fs.sync_directory(parent); !synced) return fail_fs(synced.error());
  }
  return {};
}

Result<std::uint64_t> write_json_file_capped(FileSystem& fs, const stdfs::path& path, const JsonValueWriter& value,
                                             std::uint64_t limit, bool pretty) {
  auto st = fs.stat(path, true);
  if (!st) return fail(std::move(st.error().message));
  const std::uint64_t current_size = *st ? (*st)->size : 0;
  auto dir = parent_of(path);
  if (!dir) return fail(std::string(kNotesNoParentMessage));
  if (auto made = create_directories_durably(fs, *dir); !made) return fail(std::move(made.error()));
  return write_json_atomically(fs, path, value, limit, current_size, pretty);
}

Result<std::uint64_t> write_json_file_capped(const stdfs::path& path, const JsonValueWriter& value,
                                             std::uint64_t limit, bool pretty) {
  return write_json_file_capped(base::posix_file_system(), path, value, limit, pretty);
}

Result<std::uint64_t> write_json_file_capped(const stdfs::path& path, const boost::json::value& value,
                                             std::uint64_t limit, bool pretty) {
  return write_json_file_capped(base::posix_file_system(), path, json_value_writer(value), limit, pretty);
}

Result<std::uint64_t> write_json_atomically(FileSystem& fs, const stdfs::path& path, const JsonValueWriter& value,
                                            std::uint64_t limit, std::uint64_t current_size, bool pretty) {
  auto dir = parent_of(path);
  if (!dir) return fail(std::string(kStorageNoParentMessage));
  auto temp = create_temporary_file(fs, *dir);
  if (!temp) return fail(std::move(temp.error()));
  auto discard = [&](std::string message) -> Result<std::uint64_t> {
    (void)fs.close(temp->fd);
    (void)fs.remove(temp->path);
    return fail(std::move(message));
  };
  CappedWriter writer(fs, temp->fd, std::max(limit, current_size));
  const Status written = value(writer, pretty ? json::Style::indented : json::Style::compact);
  if (writer.cap_reached()) return discard(std::string(kNotesLimitMessage));
  if (!written) return discard(written.error());
  if (auto flushed = writer.flush(); !flushed) return discard(flushed.error());
  if (auto done = finish_temporary_file(fs, *temp, path, *dir); !done) return fail(std::move(done.error()));
  return writer.count();
}

Status write_file_atomically(FileSystem& fs, const stdfs::path& path, base::ByteView bytes) {
  auto dir = parent_of(path);
  if (!dir) return fail(std::string(kStorageNoParentMessage));
  auto temp = create_temporary_file(fs, *dir);
  if (!temp) return fail(std::move(temp.error()));
  if (auto put = fs.write(temp->fd, bytes); !put) {
    (void)fs.close(temp->fd);
    (void)fs.remove(temp->path);
    return fail_fs(put.error());
  }
  return finish_temporary_file(fs, *temp, path, *dir);
}

Status write_file_atomically(FileSystem& fs, const stdfs::path& path, std::string_view bytes) {
  return write_file_atomically(fs, path, base::as_bytes(bytes));
}

Status write_file_atomically(const stdfs::path& path, std::string_view bytes) {
  return write_file_atomically(base::posix_file_system(), path, bytes);
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() != 10 || name.substr(0, 4) != ".tmp") return false;
  for (char c : name.substr(4)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace tolvek::store
