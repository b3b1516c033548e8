#pragma once
// The managed sessions store. It keeps no copy of the sessions: its mutex guards only the ids of the
// sessions as of the latest load or stored batch (absent until the first load), and every batch
// reads the state from disk. The mutex is held for a whole load, batch or selection; the storage lock
// of sessions.json is taken inside it, never the other way round.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/json_pieces.hpp"
#include "records/sessions_mutation.hpp"
#include "records/sessions_state.hpp"
#include "store/sessions/sessions_services.hpp"

namespace tolvek::store {

struct OwnerDeletionSteps;

// Work on the stored sessions as sessions.json gives them (none when the file does not exist, or the
// storage error), done while no batch can change them.
using StoredSessionsReader = std::function<Status(Result<std::optional<records::SessionsState>> stored)>;

// The stored sessions that name one context identifier: how many, and how many of those each owner has.
struct SessionsContextUse {
  std::size_t sessions = 0;
  std::unordered_map<std::string, std::size_t> owners;
};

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
  friend Result<std::optional<std::set<std::string>>> stored_session_context_ids(SessionsStore&);
  friend Status check_context_owners(SessionsStore&, std::string_view);
  friend Result<bool> context_in_use(SessionsStore&, std::string_view);
  friend void forget_context_owners(SessionsStore&);
  friend Status read_sessions_while_locked(SessionsStore&, const StoredSessionsReader&);
  friend Status check_session_owner(SessionsStore&, std::string_view);

  SessionsServices services_;
  std::mutex mutex_;
  std::optional<std::unordered_set<std::string>> known_session_ids_;
  // The sessions naming each context identifier, as of the latest read or stored batch; dropped by
  // every other store.
  std::optional<std::unordered_map<std::string, SessionsContextUse>> context_owners_;
  // The ticket of the cached sessions entry that the two above describe (0: none known), so that the
  // next batch starting from that very state brings them up to date instead of making them anew.
  std::uint64_t derived_ticket_ = 0;
};

// The load with the front end's state (`initialize_sessions_state`): the stored state wins when
// there is one; otherwise notes of projects.json are migrated, or the front end's state is taken.
Result<records::SessionsState> initialize_sessions_store(SessionsStore& store, records::SessionsState frontend);

// One batch of mutations from the window `writer`, stored once. The state stored, shared with the
// store's cache: it never changes while the answer holds it.
Result<std::shared_ptr<const records::SessionsState>> sessions_apply_mutations(
    SessionsStore& store, std::string_view writer, std::vector<records::SessionsMutation> mutations,
    std::optional<records::SessionsState> initial);

// A state a batch answered with, in pieces (see sessions_answer_pieces): the text of every session
// it stored as it was is taken as kept, not written again.
desktop::JsonPieces sessions_answer(const SessionsStore& store, const records::SessionsState& state);

// Records the selected session without touching the sessions.
Status sessions_select_active(SessionsStore& store, const std::string& session_id);

// The context identifiers the stored sessions name (those of queued deletions left out); none while
// no sessions are stored, so that a caller never takes "no session" for "no session uses it".
Result<std::optional<std::set<std::string>>> stored_session_context_ids(SessionsStore& store);

// Whether the signed-in account may use the project context `context_id`: "ACCOUNT_CHANGED" when a
// session of another account uses it (sessions without an owner leave it open to all).
Status check_context_owners(SessionsStore& store, std::string_view context_id);
// Whether a stored session, of any account, names the project context `context_id`.
Result<bool> context_in_use(SessionsStore& store, std::string_view context_id);
// Called with the store's mutex held, whenever the stored sessions change.
void forget_context_owners(SessionsStore& store);

// Whether the signed-in account may act on the stored session `session_id`: "ACCOUNT_CHANGED" when
// another account owns it; an unknown session (a Listen session's id, one the page has not stored
// yet) and one without an owner are open.
Status check_session_owner(SessionsStore& store, std::string_view session_id);

// Runs `read` with the store's mutex held, so that what it does on the strength of the stored
// sessions (removing a file once a stored session records it) cannot race a batch. Nothing is written.
Status read_sessions_while_locked(SessionsStore& store, const StoredSessionsReader& read);

// Runs of consecutive "listen" captures keep their first capture, in the listed sessions only.
bool merge_listen_capture_runs(std::vector<records::StoredSession>& sessions,
                               const std::unordered_set<std::string>& ids);

// The sessions whose capture kinds or durations are shorter than their capture starts.
std::unordered_set<std::string> short_capture_session_ids(const records::SessionsState& state);

}  // namespace tolvek::store
