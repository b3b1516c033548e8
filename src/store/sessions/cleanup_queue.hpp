#pragma once
// sessions-cleanup.json: the sessions whose deletion is under way. A deleted session is queued before
// the state without it is written; processing removes its transcripts and kept cloud-action results
// and lets it leave the queue only when all of that is gone, so that a deletion interrupted by a
// crash, a busy Listen session or a locked file completes later.

#include <filesystem>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/result.hpp"
#include "records/stored_session.hpp"
#include "store/sessions/sessions_services.hpp"

namespace tolvek::store {

inline constexpr std::string_view kCleanupQueueFile = "sessions-cleanup.json";

// The queue; a file that is not a JSON array of sessions is repaired from what can be recognised.
Result<std::vector<records::StoredSession>> read_cleanup_queue(const SessionsServices& services,
                                                               const std::filesystem::path& path);
Status write_cleanup_queue(const SessionsServices& services, const std::filesystem::path& path,
                           const std::vector<records::StoredSession>& queue);
// Never fails its caller: failures go to standard error and their entries stay queued.
void process_cleanup_queue(const SessionsServices& services, const std::vector<records::StoredSession>& sessions);
// The Listen captures of a session that have a recording or a duration, in capture order.
Result<std::vector<AudioSessionRef>> collect_audio_session_timestamps(const records::StoredSession& session);
boost::json::object cleanup_entry_skeleton(std::string_view id);

}  // namespace tolvek::store
