/*
 * Replaces files by filling a temporary file and renaming it, and also creates directories and
 * sweeps up leftover temporary files. A write settles the final target and its mode first, then
 * creates the temporary file beside it, fills it and commits it. The descriptor in TemporaryFile
 * shows who still has to close it: -1 means nobody, which lets one discard routine serve the
 * failure paths. The only state kept between calls is the atomic pointer to the warning sink.
 * Creation and sweep share one name pattern, so they must change together.
 */
#include "base/atomic_file.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/random.hpp"

namespace tolvek::base {
namespace {

namespace stdfs = std::filesystem;

Status fail_fs(const FsError& error) { return fail(error.message); }

bool is_access_denied(const FsError& error) { return error.code == EACCES || error.code == EPERM; }

std::string quoted_path(const stdfs::path& dir) {
  std::string out = "\"";
  for (char c : dir.string()) {
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The mode the new file gets: the replaced file's when asked to keep it, else the one for new files.
Result<std::uint32_t> mode_for(FileSystem& fs, const stdfs::path& target, const AtomicWriteOptions& options) {
  if (!options.keep_mode) return options.new_file_mode;
  // The link itself is examined, not what it points to, so a symbolic link about to be replaced
  // gets the mode for new files. So does a target that does not exist.
  auto st = fs.stat(target, false);
  if (!st) return fail(std::move(st.error().message));
  if (*st && (*st)->kind == FileKind::regular) return (*st)->mode;
  return options.new_file_mode;
}

void warn_on_standard_error(std::string_view line) noexcept {
  std::string text(line);
  text += '\n';
  // Nothing to do about a standard error that takes nothing.
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

// A function-local static is initialised on first use, so the sink is ready even for a write made
// while other globals are still being constructed.
std::atomic<DurabilityWarningSink>& durability_warning_sink() {
  static std::atomic<DurabilityWarningSink> sink{&warn_on_standard_error};
  return sink;
}

}  // namespace

void set_durability_warning_sink(DurabilityWarningSink sink) noexcept {
  // A null argument brings back the default, so the stored pointer is never null and can be called
  // without a test.
  durability_warning_sink().store(sink ? sink : &warn_on_standard_error);
}

std::string directory_flush_warning(const stdfs::path& dir, std::string_view error) {
  return fmt::format("Could not flush the folder {} after replacing a file in it: {}", quoted_path(dir), error);
}

// "/a/b.txt" gives "/a". A path ending in a separator, such as "/a/", has no file name and gives
// none.
std::optional<stdfs::path> parent_directory(const stdfs::path& path) {
  if (path.empty() || !path.has_filename()) return std::nullopt;
  stdfs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  return parent;
}

Result<TemporaryFile> create_temporary_file(FileSystem& fs, const stdfs::path& dir) {
  OpenOptions options;
  options.access = OpenAccess::read_write;
  options.create = true;
  options.exclusive = true;
  options.mode = 0600;
  for (std::uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    auto suffix = TRY(random_alnum(6));
    stdfs::path candidate = dir / (".tmp" + suffix);
    auto fd = fs.open(candidate, options);
    if (fd) return TemporaryFile{std::move(candidate), *fd};
    // Only a name already taken is worth another draw. Any other error, such as a missing
    // directory, ends the search at once.
    if (fd.error().code != EEXIST) return fail(std::move(fd.error().message));
  }
  return fail(fmt::format("too many temporary files exist at path {}", quoted_path(dir)));
}

void discard_temporary_file(FileSystem& fs, TemporaryFile& temp) {
  if (temp.fd >= 0) (void)fs.close(temp.fd);
  // Marked closed so that a second discard cannot close a number that has since been given to
  // another file.
  temp.fd = -1;
  (void)fs.remove(temp.path);
}

Status commit_temporary_file(FileSystem& fs, TemporaryFile& temp, const stdfs::path& target, const stdfs::path& dir) {
  auto discard = [&](Status failure) -> Status {
    discard_temporary_file(fs, temp);
    return failure;
  };
  // The content must reach the disk before the rename; otherwise a power loss could leave the
  // target's name on an incomplete file.
  if (auto synced = fs.sync(temp.fd); !synced) return discard(fail_fs(synced.error()));
  const int fd = temp.fd;
  // Cleared before the close, because a descriptor must not be closed again after a failed close;
  // the discard then only deletes the file.
  temp.fd = -1;
  if (auto closed = fs.close(fd); !closed) return discard(fail_fs(closed.error()));
  // With 4 attempts and 50 ms between them, a rename that stays refused blocks the calling thread
  // for about 150 ms before it fails. Errors other than access denied fail at once.
  for (int attempt = 1;; ++attempt) {
    auto renamed = fs.rename(temp.path, target);
    if (renamed) break;
    if (!is_access_denied(renamed.error()) || attempt >= kRenameAttempts) {
      return discard(fail_fs(renamed.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRenameRetryDelayMs));
  }
  // The new content is in place and readers see it: the write has succeeded. Without the folder's
  // flush the rename may not survive a power loss, which a caller cannot undo, so it is only told.
  if (auto synced = fs.sync_directory(dir); !synced) {
    try {
      durability_warning_sink().load()(directory_flush_warning(dir, synced.error().message));
    } catch (...) {
      // A warning that cannot be formatted is dropped; the write stands.
    }
  }
  return {};
}

Result<stdfs::path> resolve_final_link(FileSystem& fs, const stdfs::path& path) {
  stdfs::path current = path;
  // Pass 0 examines the path itself, so a chain of 40 links still resolves and one of 41 ends in
  // the ELOOP error.
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    auto st = fs.stat(current, false);
    if (!st) return fail(std::move(st.error().message));
    if (!*st || (*st)->kind != FileKind::symlink) return current;
    auto link = fs.read_link(current);
    if (!link) return fail(std::move(link.error().message));
    // A relative link counts from the directory holding the link: /etc/app.conf pointing to
    // ../srv/x gives /etc/../srv/x.
    current = link->is_absolute() ? *link : current.parent_path() / *link;
  }
  return fail(os_error_text(ELOOP));
}

Status write_file_atomically(FileSystem& fs, const stdfs::path& path, ByteView bytes,
                             const AtomicWriteOptions& options) {
  if (!parent_directory(path)) return fail(std::string(kStorageNoParentMessage));
  stdfs::path target = path;
  if (options.follow_links) {
    auto resolved = TRY(resolve_final_link(fs, path));
    target = std::move(resolved);
  }
  // Taken from the resolved target, not from the given path, because a rename cannot cross file
  // systems and a link may lead to another one. The check is repeated since a link can name a path
  // without a file name.
  auto dir = parent_directory(target);
  if (!dir) return fail(std::string(kStorageNoParentMessage));
  // Read before the temporary file exists, so a failure here leaves nothing to delete.
  const auto mode = TRY(mode_for(fs, target, options));
  auto temp = TRY(create_temporary_file(fs, *dir));
  // Created private; only a different wanted mode costs a call.
  if (mode != 0600) {
    if (auto set = fs.set_mode(temp.fd, mode); !set) {
      discard_temporary_file(fs, temp);
      return fail_fs(set.error());
    }
  }
  if (auto put = fs.write(temp.fd, bytes); !put) {
    discard_temporary_file(fs, temp);
    return fail_fs(put.error());
  }
  return commit_temporary_file(fs, temp, target, *dir);
}

Status write_file_atomically(FileSystem& fs, const stdfs::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options) {
  return write_file_atomically(fs, path, as_bytes(bytes), options);
}

Status write_file_atomically(const stdfs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  return write_file_atomically(posix_file_system(), path, bytes, options);
}

Status create_directories_durably(FileSystem& fs, const stdfs::path& path, std::uint32_t mode) {
  // Collect the missing directories from the innermost outwards.
  std::vector<stdfs::path> missing;
  stdfs::path current = path;
  while (!current.empty()) {
    // Links are followed here, so a symbolic link to a directory counts as an existing directory.
    auto st = fs.stat(current, true);
    if (!st) return fail_fs(st.error());
    if (*st) {
      if ((*st)->kind != FileKind::directory) return fail_fs(fs_error(ENOTDIR));
      break;
    }
    missing.push_back(current);
    stdfs::path parent = current.parent_path();
    // The root is its own parent, which would loop forever without this test. A relative path ends
    // instead when its parent becomes empty.
    if (parent == current) break;
    current = std::move(parent);
  }
  // Walks the list backwards because a parent must exist before its child. For /d/a/b with only /d
  // present the list is /d/a/b, /d/a, and /d/a is made first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = fs.create_directory(*it, mode);
    if (!made) {
      if (made.error().code != EEXIST) return fail_fs(made.error());
      // The name may have been taken by something other than a directory, so its kind is checked
      // before it is accepted.
      auto again = fs.stat(*it, true);
      if (!again) return fail_fs(again.error());
      if (!*again || (*again)->kind != FileKind::directory) return fail_fs(made.error());
      continue;  // made meanwhile by someone else
    }
    stdfs::path parent = it->parent_path();
    if (parent.empty()) parent = ".";
    if (auto synced = fs.sync_directory(parent); !synced) return fail_fs(synced.error());
  }
  return {};
}

bool is_temporary_file_name(std::string_view name) {
  // Ten is the four characters of ".tmp" plus the six drawn in create_temporary_file: ".tmpaB3x9Z"
  // matches, ".tmp12345" does not.
  if (name.size() != 10 || name.substr(0, 4) != ".tmp") return false;
  for (char c : name.substr(4)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

Result<std::size_t> remove_temporary_files(FileSystem& fs, const stdfs::path& dir, bool recursive) {
  std::size_t removed = 0;
  // An explicit stack of directories still to visit takes the place of recursive calls, so deep
  // trees do not use up the call stack.
  std::vector<stdfs::path> pending{dir};
  bool top = true;
  while (!pending.empty()) {
    // Moved out before the pop, because the loop below pushes to the same vector and a reference
    // into it would not stay valid.
    const stdfs::path current = std::move(pending.back());
    pending.pop_back();
    auto entries = fs.list(current);
    if (!entries) {
      // The top folder must be readable or absent; a folder below that cannot be listed is skipped.
      if (top && !is_not_found(entries.error())) return fail(std::move(entries.error().message));
      top = false;
      continue;
    }
    top = false;
    for (const DirEntry& entry : *entries) {
      if (entry.kind == FileKind::directory) {
        if (recursive) pending.push_back(current / entry.name);
        continue;
      }
      if (entry.kind != FileKind::regular || !is_temporary_file_name(entry.name)) continue;
      if (fs.remove(current / entry.name)) ++removed;
    }
  }
  return removed;
}

}  // namespace tolvek::base
