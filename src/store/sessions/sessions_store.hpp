#pragma once
// The managed sessions store. It keeps no copy of the sessions: its mutex guards only the ids of the
// sessions as of the latest load or stored batch (absent until the first load), and every batch
// reads the state from disk. The mutex is held for a whole load, batch or selection; the storage lock
// of sessions.json is taken inside it, never the other way round.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/sessions_mutation.hpp"
#include "records/sessions_state.hpp"
#include "store/sessions/sessions_services.hpp"

namespace tolvek::store {

struct OwnerDeletionSteps;

class SessionsStore {
 public:
  explicit SessionsStore(SessionsServices services) : services_(std::move(services)) {}

  const SessionsServices& services() const { return services_; }

  // Test support: the ids known to the store, under its mutex.
  std::optional<std::unordered_set<std::string>> known_session_ids_snapshot();

 private:
  friend Result<records::SessionsState> initialize_sessions_store(SessionsStore&, records::SessionsState);
  friend Result<std::shared_ptr<const records::SessionsState>> sessions_apply_mutations(
      SessionsStore&, std::string_view, std::vector<records::SessionsMutation>, std::optional<records::SessionsState>);
  friend Status sessions_select_active(SessionsStore&, const std::string&);
  friend Status delete_owner_sessions(SessionsStore&, const base::Uuid&, const OwnerDeletionSteps&);

  SessionsServices services_;
  std::mutex mutex_;
  std::optional<std::unordered_set<std::string>> known_session_ids_;
};

// The load with the front end's state (`initialize_sessions_state`): the stored state wins when
// there is one; otherwise notes of projects.json are migrated, or the front end's state is taken.
Result<records::SessionsState> initialize_sessions_store(SessionsStore& store, records::SessionsState frontend);

// One batch of mutations from the window `writer`, stored once. The state stored, shared with the
// store's cache: it never changes while the answer holds it.
Result<std::shared_ptr<const records::SessionsState>> sessions_apply_mutations(
    SessionsStore& store, std::string_view writer, std::vector<records::SessionsMutation> mutations,
    std::optional<records::SessionsState> initial);

// Records the selected session without touching the sessions.
Status sessions_select_active(SessionsStore& store, const std::string& session_id);

// Runs of consecutive "listen" captures keep their first capture, in the listed sessions only.
bool merge_listen_capture_runs(std::vector<records::StoredSession>& sessions,
                               const std::unordered_set<std::string>& ids);

// The sessions whose capture kinds or durations are shorter than their capture starts.
std::unordered_set<std::string> short_capture_session_ids(const records::SessionsState& state);

}  // namespace tolvek::store
