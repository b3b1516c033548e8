#pragma once
// The account's Listen recovery record, "listen-session.json" under
// <application data>/cloud-actions/<account>/: the session about to be created on the platform, or
// open there, whose end the platform has not confirmed yet. It is written before the session is
// created and removed once its end is confirmed, so a record found at the next start names a
// session that an earlier run left open.
//
// Every failure is "LISTEN_RECOVERY_STORAGE_ERROR". A record whose content cannot be read (torn,
// not a record, far too long) is moved aside as "listen-session.json.corrupt-<random>" and counts
// as no record: the platform's lease ends such a session by itself, and a damaged file must never
// keep the account from listening.

#include <filesystem>
#include <optional>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/listen_session.hpp"

namespace tolvek::voice {

inline constexpr std::uint64_t kListenRecoveryCap = 64ull * 1024 * 1024;

std::filesystem::path listen_session_recovery_path(const std::filesystem::path& app_data_dir, const base::Uuid& owner);

Status write_listen_recovery(base::FileSystem& fs, const std::filesystem::path& path,
                             const records::PendingSession& session);
Result<std::optional<records::PendingSession>> read_listen_recovery(base::FileSystem& fs,
                                                                    const std::filesystem::path& path);
// Removes the record only while it names `session_id`; no record, or another session's, is success.
Status clear_listen_recovery(base::FileSystem& fs, const std::filesystem::path& path, const base::Uuid& session_id);

}  // namespace tolvek::voice
