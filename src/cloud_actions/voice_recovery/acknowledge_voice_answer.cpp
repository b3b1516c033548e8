/*
 * Drops the pending marker of a voice answer once a stored session of its owner lists the action's
 * id; otherwise returns an error and leaves the marker in place.
 */
#include <algorithm>

#include "base/fs.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "cloud_actions/voice_recovery/voice_recovery.hpp"

namespace tolvek::cloud_actions {

Status remove_acknowledged_voice_result(store::SessionsStore& sessions, const std::filesystem::path& data_dir,
                                        const base::Uuid& owner, const base::Uuid& action) {
  const std::string owner_text = base::to_string(owner);
  const std::string id_text = base::to_string(action);
  // Check and removal both run inside this callback, so the sessions cannot change under the lock
  // between the proof and the removal.
  return store::read_sessions_while_locked(
      sessions, [&](Result<std::optional<records::SessionsState>> stored) -> Status {
        // Without a readable sessions.json nothing can show that the answer was stored.
        if (!stored || !*stored) return fail(std::string(kActionStorageUnavailable));
        // Exact texts: the page writes both ids in their canonical form.
        const auto& list = (*stored)->sessions;
        // Owner and id must match in one session: an id listed under another owner does not count,
        // and an empty list records nothing.
        const bool recorded = std::any_of(list.begin(), list.end(), [&](const records::StoredSession& session) {
          return session.owner_user_id == owner_text &&
                 std::find(session.cloud_action_ids.begin(), session.cloud_action_ids.end(), id_text) !=
                     session.cloud_action_ids.end();
        });
        // The marker stays, so a later collection can still recover the answer.
        if (!recorded) return fail(std::string(kCloudResultNotSaved));
        return remove_pending_action_marker(base::posix_file_system(), pending_marker_path(data_dir, owner, action));
      });
}

}  // namespace tolvek::cloud_actions
