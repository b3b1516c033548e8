/*
 * Takes one account's sessions out of the stored state while the store's mutex is held, then
 * rebuilds the store's known ids from disk. delete_owner_sessions runs the caller's first step,
 * lets drop_owner_sessions rewrite the file, and hands the contexts gathered there to the second
 * step. A failure at any point returns at once, leaving the known ids as they were.
 */
#include "store/sessions/sessions_owner_deletion.hpp"

#include <algorithm>

#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_storage.hpp"

namespace tolvek::store {
namespace {

// Ids are compared as parsed UUIDs, so letter case makes no difference. A missing or unparsable
// owner counts as not owned, and the session stays.
bool owned_by(const records::StoredSession& session, const base::Uuid& owner) {
  if (!session.owner_user_id) return false;
  auto id = base::parse_uuid(*session.owner_user_id);
  return id && *id == owner;
}

// The stored state without the owner's sessions; nothing is written when none were there. Gives the
// contexts the dropped sessions leave behind.
Result<OwnerContexts> drop_owner_sessions(const SessionsServices& services, const base::Uuid& owner) {
  const std::filesystem::path path = TRY(sessions_file_path(services));
  auto loaded = load_sessions_state_locked(*services.fs, path);
  std::optional<records::SessionsState> state = TRY(std::move(loaded));
  OwnerContexts contexts;
  if (!state) return contexts;
  auto& sessions = state->sessions;
  const auto kept_end = std::stable_partition(sessions.begin(), sessions.end(),
                                              [&](const auto& s) { return !owned_by(s, owner); });
  bool changed = kept_end != sessions.end();
  // The kept sessions come first because released is judged against the complete still_named set.
  // If a kept session names p1 and dropped ones name p1 and p2, released holds just p2.
  for (auto it = sessions.begin(); it != kept_end; ++it)
    if (!it->context_id.empty()) contexts.still_named.insert(it->context_id);
  for (auto it = kept_end; it != sessions.end(); ++it)
    if (!it->context_id.empty() && !contexts.still_named.contains(it->context_id))
      contexts.released.insert(it->context_id);
  sessions.erase(kept_end, sessions.end());
  // A stale active id is cleared and saved even when no session was dropped.
  if (state->active_session_id) {
    const auto& active = *state->active_session_id;
    if (std::none_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == active; })) {
      state->active_session_id.reset();
      changed = true;
    }
  }
  if (!changed) return contexts;
  TRY(sessions_storage_locked_update(*services.fs, path, *state));
  return contexts;
}

}  // namespace

Status delete_owner_sessions(SessionsStore& store, const base::Uuid& owner, const OwnerDeletionSteps& steps) {
  std::lock_guard lock(store.mutex_);
  const SessionsServices& services = store.services_;
  if (steps.before_sessions) TRY(steps.before_sessions());
  const OwnerContexts contexts = TRY(drop_owner_sessions(services, owner));
  if (steps.after_sessions) TRY(steps.after_sessions(contexts));
  auto reloaded = sessions_store_load_with_selection(services);
  std::optional<records::SessionsState> state = TRY(std::move(reloaded));
  std::unordered_set<std::string> ids;
  if (state)
    for (const auto& s : state->sessions) ids.insert(s.id);
  store.known_session_ids_ = std::move(ids);
  forget_context_owners(store);
  return {};
}

}  // namespace tolvek::store
