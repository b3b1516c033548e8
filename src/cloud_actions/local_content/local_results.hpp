#pragma once
// The settled snapshots kept on this machine, per owner: "cloud-actions/<owner>/results/<action>.json"
// holds the session, the kind and the snapshot of a settled action, and
// "results/compressions/<session>.json" names the latest completed context compression of a Listen
// session. Missing files are no error; every other storage failure is "ACTION_STORAGE_UNAVAILABLE".

#include <filesystem>
#include <optional>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/cloud_action.hpp"

namespace tolvek::cloud_actions {

// Result files are written up to this size (a larger one already on disk may be replaced).
inline constexpr std::uint64_t kLocalResultCap = 67'108'864;

// "<data dir>/cloud-actions/<owner>": the owner's marker directory.
std::filesystem::path owner_actions_dir(const std::filesystem::path& data_dir, const base::Uuid& owner);
// "<data dir>/cloud-actions/<owner>/<action>.json": the pending marker of one action.
std::filesystem::path pending_marker_path(const std::filesystem::path& data_dir, const base::Uuid& owner,
                                          const base::Uuid& action);
// "<data dir>/cloud-actions/<owner>/results"; nothing is created.
std::filesystem::path cloud_actions_dir(const std::filesystem::path& data_dir, const base::Uuid& owner);

// Saves a settled snapshot (a running one is not saved, and that succeeds). A completed context
// compression with a result also becomes its session's pointer; without a session id the result
// is kept and "INVALID_BODY" answered.
Status write_local_action_content(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                  const base::Uuid& owner, const records::ActionRequest& request,
                                  const records::ActionSnapshot& snapshot);
// The saved, checked snapshot; none when nothing is saved; "INVALID_PLATFORM_RESPONSE" when the
// saved snapshot is not one of this action.
Result<std::optional<records::ActionSnapshot>> read_local_action_content(base::FileSystem& fs,
                                                                         const std::filesystem::path& data_dir,
                                                                         const base::Uuid& owner,
                                                                         const base::Uuid& action);
// The action named by a session's compression pointer, or none.
Result<std::optional<base::Uuid>> read_compression_pointer(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                                           const base::Uuid& owner, const base::Uuid& session);

// Drops the pointers of the sessions, the named results, and every result of those sessions.
Status prune_cached_action_results(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                   const base::Uuid& owner, const std::vector<base::Uuid>& sessions,
                                   const std::vector<base::Uuid>& results);

}  // namespace tolvek::cloud_actions
