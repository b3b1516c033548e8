#pragma once
// What a deleted account leaves on this machine, removed: a tombstone that keeps the account's
// sessions from being saved again, the account's sessions in sessions.json, the project contexts that
// only those sessions used or that the account wrote first and no session names, and its folders of
// local transcripts and cloud-action files. Never through a symbolic link, never another owner's.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "runtime/semaphore.hpp"

namespace tolvek::desktop {
class App;
}
namespace tolvek::store {
class SessionsStore;
}

namespace tolvek::platform {

inline constexpr std::string_view kAccountTombstonePrefix = "deleted-account-";
inline constexpr std::string_view kTranscriptsDir = "transcripts";
inline constexpr std::string_view kCloudActionsDir = "cloud-actions";

// Held while local transcript files are written or deleted: a Listen session takes it for its
// writes, and the deletion of an account's data waits for it.
runtime::Mutex& transcript_storage_lock();

// "<data dir>/deleted-account-<owner>".
std::filesystem::path account_tombstone_path(const std::filesystem::path& data_dir, const base::Uuid& owner);
// Whether any account's tombstone lies in the folder (a clean-up may have begun there).
bool any_account_tombstone(const std::filesystem::path& data_dir);

// Blocking: runs on the blocking pool. "INVALID_DELETE_PATH" when a folder of the owner would be
// reached through a link; "LOCAL_DELETE_FAILED" for every other failure. What was done before a
// failure stays done; every step can run again.
Status delete_local_account_data(desktop::App& app, const base::Uuid& owner);
Status delete_local_account_data(store::SessionsStore& sessions, const std::filesystem::path& data_dir,
                                 const base::Uuid& owner);

}  // namespace tolvek::platform
