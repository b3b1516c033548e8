/*
 * Finds free names beside stored files and writes or moves data there without replacing anything.
 * A backup name is first looked for and then claimed by a rename that refuses an existing target;
 * if another writer got there first, the search starts over, up to a limit. Swap paths are hidden
 * siblings whose names carry their state, so that it can be read back from the name alone. The
 * document-storage lock here is the innermost of the storage locks.
 */
#include "context/storage_helpers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "context/errors.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;

namespace {

// A clock set before 1970 gives 0, which keeps a minus sign out of file names.
std::int64_t now_unix_ms_or_zero() {
  const auto ms = base::unix_ms_now();
  return ms < 0 ? 0 : ms;
}

std::uint64_t now_unix_ns_or_zero() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Tested before the cast, which would turn a negative time into a huge number.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// How many times a move aside tries the next free name when another writer took the one it chose.
constexpr int kNameRaceAttempts = 64;

}  // namespace

// The answer was free when looked at but is not reserved, so callers must claim it with a step
// that fails on an existing name. Example: "a.json" with tag "t" at 5000 ms gives "a.json.t-5000",
// then "a.json.t-5000-1" if that is taken.
Result<stdfs::path> unique_backup_path(base::FileSystem& fs, const stdfs::path& path, std::string_view tag) {
  if (!path.has_filename()) return fail(std::string(errors::kStorageNoFileName));
  const std::string stem = fmt::format("{}.{}-{}", path.filename().string(), tag, now_unix_ms_or_zero());
  for (std::uint64_t counter = 0;; ++counter) {
    stdfs::path candidate = path.parent_path() / (counter == 0 ? stem : fmt::format("{}-{}", stem, counter));
    auto st = fs.stat(candidate, false);
    // A failed look ends the search: the name is not known to be free, and the loop has no other
    // bound.
    if (!st) return fail(std::move(st.error().message));
    if (!st->has_value()) return candidate;
  }
}

base::FsStatus rename_no_replace(base::FileSystem& fs, const stdfs::path& from, const stdfs::path& to) {
  // On the real file system the kernel checks and renames in one step, so no other process can
  // create `to` in between. The path further down needs two steps.
  if (&fs == &base::posix_file_system()) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(base::fs_error(errno));
    }
    return {};
  }
  // A test seam: the same rule, checked through it so that its faults apply.
  auto st = TRY(fs.stat(to, false));
  if (st.has_value()) return std::unexpected(base::fs_error(EEXIST));
  return fs.rename(from, to);
}

Result<stdfs::path> back_up_unreadable_presets(base::FileSystem& fs, const stdfs::path& path) {
  for (int attempt = 0;; ++attempt) {
    auto target = TRY(unique_backup_path(fs, path, kCorruptTag));
    auto moved = rename_no_replace(fs, path, target);
    if (moved) return target;
    // Only a name taken in the meantime is worth another try; other errors would repeat. With
    // attempts counted from 0, the last allowed one is 63, as 63 + 1 reaches the limit of 64.
    if (moved.error().code != EEXIST || attempt + 1 >= kNameRaceAttempts) return fail(moved.error().message);
  }
}

Result<stdfs::path> copy_to_backup(base::FileSystem& fs, const stdfs::path& path) {
  // Read once before the loop, so a retry writes the same content even if the file changes
  // meanwhile.
  auto bytes = TRY(base::to_result(base::read_file(fs, path)));
  for (int attempt = 0;; ++attempt) {
    auto target = TRY(unique_backup_path(fs, path, kBackupTag));
    auto written = write_bytes_atomically(fs, target, bytes);
    if (written) return target;
    // Another writer took the name between the check and the move: try the next free one.
    auto st = fs.stat(target, false);
    // The write reports a message without an error code, so a taken name can only be told by
    // looking for it again.
    const bool taken = st && st->has_value();
    if (!taken || attempt + 1 >= kNameRaceAttempts) return fail(written.error());
  }
}

// The bytes go to a temporary file in the target's own directory, because a rename cannot cross
// file systems. Readers therefore see no file or the whole one. An existing target is refused, not
// replaced.
Status write_bytes_atomically(base::FileSystem& fs, const stdfs::path& path, base::ByteView bytes) {
  auto dir = base::parent_directory(path);
  if (!dir || !path.has_filename()) return fail(std::string(errors::kStorageNoParent));
  auto temp = TRY(base::create_temporary_file(fs, *dir));
  auto fail_with = [&](std::string message) -> Status {
    base::discard_temporary_file(fs, temp);
    return fail(std::move(message));
  };
  if (auto w = fs.write(temp.fd, bytes); !w) return fail_with(w.error().message);
  // Flushed before the rename; otherwise a crash could leave the final name on a file whose
  // content never reached the disk.
  if (auto s = fs.sync(temp.fd); !s) return fail_with(s.error().message);
  const int fd = temp.fd;
  // Cleared before the close, so that the cleanup after a failed close does not close the same
  // number again, which may by then belong to another file.
  temp.fd = -1;
  if (auto c = fs.close(fd); !c) return fail_with(c.error().message);
  if (auto moved = rename_no_replace(fs, temp.path, path); !moved) return fail_with(moved.error().message);
  // The new name is in place; a failed flush of the directory leaves it there but says so.
  if (auto s = fs.sync_directory(*dir); !s) return fail(s.error().message);
  return {};
}

Status write_bytes_atomically(base::FileSystem& fs, const stdfs::path& path, std::string_view bytes) {
  return write_bytes_atomically(fs, path, base::as_bytes(bytes));
}

// The process id separates processes and the counter separates calls within one, even when the
// clock gives the same time twice. Example: kind "k", process 42, time 1000 and a first call give
// "k-42-1000-0".
std::string new_storage_token(std::string_view kind) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}-{}-{}-{}", kind, static_cast<long>(::getpid()), now_unix_ns_or_zero(), n);
}

std::string_view swap_state_name(SwapState state) {
  switch (state) {
    case SwapState::staged: return "staged";
    case SwapState::backup: return "backup";
    case SwapState::deleted: return "deleted";
  }
  return "staged";
}

// Only builds a name and creates nothing. The leading dot hides the entry, and the same parent
// lets a later rename stay within one directory. Each call gives a different path because of its
// fresh token.
Result<stdfs::path> preset_material_paths(const stdfs::path& path, SwapState state) {
  if (!base::parent_directory(path) || path.parent_path().empty()) {
    return fail(std::string(errors::kPresetStorageNoParent));
  }
  const std::string name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) return fail(std::string(errors::kPresetStorageNoFileName));
  return path.parent_path() /
         fmt::format(".{}-{}-{}", name, swap_state_name(state), new_storage_token(kSwapTokenKind));
}

// Example: ".docs-staged-swap-7" gives "docs" and staged. A name without the dot or a marker is no
// swap entry. Should a name hold several markers, the order of the list decides, with backup
// first.
std::optional<SwapName> material_state_from_str(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::string_view rest = name.substr(1);
  for (SwapState state : {SwapState::backup, SwapState::staged, SwapState::deleted}) {
    const std::string marker = fmt::format("-{}-swap-", swap_state_name(state));
    const auto at = rest.find(marker);
    if (at != std::string_view::npos) return SwapName{std::string(rest.substr(0, at)), state};
  }
  return std::nullopt;
}

// A mutex apart from the context-storage one. Code holding it must not go on to take that lock, or
// two threads could wait for each other.
std::unique_lock<std::mutex> lock_document_storage() {
  static std::mutex storage_mutex;
  return std::unique_lock<std::mutex>(storage_mutex);
}

}  // namespace tolvek::context
