/*
 * Keeps one JSON file per pending action on disk. A write fills and syncs a temporary file and
 * then renames it into place, so the final name shows a whole marker or nothing. The listing
 * parses the files back and passes on those whose owner, file name and fields agree. It deletes
 * nothing: a refused marker stays until it is removed by its path.
 */
#include "cloud_actions/pending/pending_markers.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/error_codes.hpp"
#include "base/bytes.hpp"
#include "cloud_actions/storage_failure.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::cloud_actions {
namespace {

constexpr std::string_view kMarkerUnreadable = "Unreadable pending action retained; skipping recovery";
constexpr std::string_view kOtherAccount = "Pending action belongs to another account; marker retained";

}  // namespace

Result<bool> write_pending_action_marker(base::FileSystem& fs, const std::filesystem::path& path,
                                         const records::PendingNativeAction& marker) {
  auto dir = base::parent_directory(path);
  if (!dir) return fail(std::string(base::kActionStorageUnavailable));
  auto created = base::create_temporary_file(fs, *dir);
  if (!created) return fail(std::string(base::kActionStorageUnavailable));
  base::TemporaryFile temp = std::move(*created);
  const std::string text = records::pending_native_action_to_json(marker);
  // The sync runs only after a successful write, and both must succeed before the rename;
  // otherwise a crash could leave the final name on an empty or partial file.
  const bool filled = fs.write(temp.fd, base::as_bytes(text)).has_value() && fs.sync(temp.fd).has_value();
  // Closed even when the write or the sync failed, so that the descriptor does not leak on the
  // error path.
  const bool closed = fs.close(temp.fd).has_value();
  // The system may hand the closed number out again for another file, so the record must not keep
  // it.
  temp.fd = -1;
  if (!filled || !closed) {
    base::discard_temporary_file(fs, temp);
    return fail(std::string(base::kActionStorageUnavailable));
  }
  // Never over an existing marker: the first writer's content stays.
  if (::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, because the discard makes calls of its own that may overwrite errno.
    const int error = errno;
    base::discard_temporary_file(fs, temp);
    if (error == EEXIST) return true;
    return fail(std::string(base::kActionStorageUnavailable));
  }
  (void)fs.sync_directory(*dir);
  return false;
}

Result<std::vector<PendingActionItem>> list_pending_actions(base::FileSystem& fs, const std::filesystem::path& dir,
                                                            const base::Uuid& owner) {
  auto listing = fs.list(dir);
  if (!listing) {
    if (base::is_not_found(listing.error())) return std::vector<PendingActionItem>{};
    return fail(std::string(base::kActionStorageUnavailable));
  }
  std::vector<PendingActionItem> items;
  for (const base::DirEntry& entry : *listing) {
    const std::filesystem::path name(entry.name);
    if (name.extension() != ".json") continue;
    const std::filesystem::path path = dir / name;
    // Links are never followed and only regular files are read.
    if (entry.kind != base::FileKind::regular) {
      TOLVEK_LOG_DIAGNOSTIC(kMarkerUnreadable);
      continue;
    }
    auto text = base::read_text_file(fs, path, kPendingMarkerCap);
    if (!text) {
      // A file that vanished between the listing and this read is passed over without a log entry;
      // other read failures are logged.
      if (!base::is_not_found(text.error())) TOLVEK_LOG_DIAGNOSTIC(kMarkerUnreadable);
      continue;
    }
    auto marker = records::pending_native_action_parse(*text);
    if (!marker) {
      TOLVEK_LOG_DIAGNOSTIC(kMarkerUnreadable);
      continue;
    }
    if (marker->owner != owner) {
      TOLVEK_LOG_DIAGNOSTIC(kOtherAccount);
      continue;
    }
    auto stem = base::parse_uuid(name.stem().string());
    // The file name has to be the id inside it: a marker for action A stored under B's name is
    // refused. A marker with recovery set must also name its session.
    if (!stem || *stem != marker->id || (marker->recovery && !marker->session_id)) {
      TOLVEK_LOG_DIAGNOSTIC(kMarkerUnreadable);
      continue;
    }
    items.push_back({path, std::move(*marker)});
  }
  return items;
}

Status remove_pending_action_marker(base::FileSystem& fs, const std::filesystem::path& path) {
  auto removed = fs.remove(path);
  if (!removed && !base::is_not_found(removed.error())) return storage_failure();
  return {};
}

}  // namespace tolvek::cloud_actions
