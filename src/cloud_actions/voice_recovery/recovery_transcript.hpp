#pragma once
// The check a recovered Listen answer's transcript passes before the answer is handed back: the whole
// file read (at most 64 MiB), its header owned by the account and naming the session, and its turns
// whole and numbered 1, 2, 3, ... . A last line without its line feed was being written when the
// program stopped and is left out. Blocking: the caller runs it on the blocking pool.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace tolvek::cloud_actions {

// The header's "started_at" in the text form the file holds it, or the transcript store's message
// for what is wrong with the file.
Result<std::string> read_recovery_transcript_start(const std::filesystem::path& path, const base::Uuid& owner,
                                                   const base::Uuid& session);

}  // namespace tolvek::cloud_actions
