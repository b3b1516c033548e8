#pragma once
// Pending markers: "cloud-actions/<owner>/<action>.json" says that a voice action was started on the
// platform and its outcome is not settled on this machine yet. A marker is written once (never
// overwritten), listed per owner after a crash or a restart, and removed when its action settles or
// its answer is acknowledged. Every storage failure is "ACTION_STORAGE_UNAVAILABLE"; a missing
// directory lists as empty and a missing marker counts as removed.

#include <filesystem>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/cloud_action_files.hpp"

namespace tolvek::cloud_actions {

// Markers are a few hundred bytes; a larger file is not read.
inline constexpr std::uint64_t kPendingMarkerCap = 1'048'576;

struct PendingActionItem {
  std::filesystem::path path;
  records::PendingNativeAction marker;
};

// False when this call created the marker, true when one of that name was there already (kept).
Result<bool> write_pending_action_marker(base::FileSystem& fs, const std::filesystem::path& path,
                                         const records::PendingNativeAction& marker);
// The owner's acceptable markers in directory order; rejected ones are logged and left in place.
Result<std::vector<PendingActionItem>> list_pending_actions(base::FileSystem& fs, const std::filesystem::path& dir,
                                                            const base::Uuid& owner);
Status remove_pending_action_marker(base::FileSystem& fs, const std::filesystem::path& path);

}  // namespace tolvek::cloud_actions
