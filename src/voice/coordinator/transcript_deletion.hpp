#pragma once
// Deleting the transcripts of a stored session: every transcript of the data folder whose header
// names one of the session's recordings (or, without recording ids, started within one of its
// captures) is found, checked and, when asked, removed. Deletion never waits: with Listen or a line
// write under way it reports "busy" and the caller tries again later.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"

namespace tolvek::voice {

// One recorded audio stretch of a stored session.
struct TranscriptSelector {
  std::string project_id;
  // The Listen session ids of the stretch; empty when the stored session does not know them.
  std::vector<base::Uuid> recording_ids;
  base::UtcTime started_at;
  std::optional<std::uint64_t> duration_ms;
};

// What deletion holds of Listen while it runs: the guards of Listen's locks, taken without waiting,
// and the id of the session running now, if any.
struct ListenHold {
  std::any guards;
  std::optional<base::Uuid> running_session;
};
// Takes Listen's locks without waiting; fails with "Listen is busy; try deleting again" when held.
using TryHoldListen = std::function<Result<ListenHold>()>;

// Checks (remove false) or removes (remove true) the selected transcripts. `owner_dir`, when given,
// is the only owner folder looked at. Blocking: runs on the blocking pool.
Status delete_session_transcript(const std::filesystem::path& data_dir, const std::vector<TranscriptSelector>& selectors,
                                 const std::optional<std::string>& owner_dir, bool remove,
                                 const TryHoldListen& hold_listen);

}  // namespace tolvek::voice
