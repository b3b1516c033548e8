// The batches of `apply_sessions_mutations` and the selection of `select_active_session`.
#include <algorithm>
#include <unordered_map>
#include <variant>

#include <boost/json.hpp>

#include "base/uuid.hpp"
#include "json/value_reader.hpp"
#include "store/sessions/cleanup_queue.hpp"
#include "store/sessions/sessions_merge.hpp"
#include "store/sessions/sessions_owner_check.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {
namespace {

using records::SessionsMutation;
using records::SessionsState;
using records::StoredSession;

// The context and owner a session had before a batch first changed it.
struct ContextAndOwner {
  std::string context_id;
  std::optional<std::string> owner;
};

struct Batch {
  const SessionsServices& services;
  SharedSessionsState& state;
  std::string_view writer;
  std::int64_t now = 0;
  bool deleted = false;
  // The sessions whose content this batch changed or created; the save compares only these.
  std::unordered_set<std::string>& changed;
  // Sessions were added, removed or moved.
  bool moved = false;
  // By id, each stored session that this batch changed, as it was before.
  std::unordered_map<std::string, ContextAndOwner> before = {};
};

StoredSession* find_session(SharedSessionsState& state, std::string_view id) { return find_shared_session(state, id); }

StoredSession prepared_as_new(StoredSession session, std::string_view writer, std::int64_t now) {
  session.revision = 1;
  session.capture_session_revisions =
      fill_capture_revisions({1, now, 1, now, std::string(writer)}, session.capture_session_starts.size());
  return session;
}

StoredSession upsert_stored_session(Batch& b, StoredSession session, bool create) {
  if (StoredSession* stored = find_session(b.state, session.id)) {
    if (create) return stored_session_clone(*stored);
    b.before.try_emplace(stored->id, ContextAndOwner{stored->context_id, stored->owner_user_id});
    *stored = merge_session_update(*stored, std::move(session), b.writer, b.now);
    b.changed.insert(stored->id);
    return stored_session_clone(*stored);
  }
  StoredSession prepared = prepared_as_new(std::move(session), b.writer, b.now);
  if (create) {
    b.changed.insert(prepared.id);
    b.state.active_session_id = prepared.id;
    b.state.sessions.insert(b.state.sessions.begin(), prepared);
    b.moved = true;
  }
  return prepared;
}

// Rearranges the listed sessions among the positions they occupy. Ids that name no stored session
// are left out rather than refusing the whole order: a page may list sessions this state does not
// hold (another account's, on a shared device), and refusing would make its every reorder a no-op.
void reorder_sessions(SessionsState& state, const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> present;
  for (const auto& s : state.sessions) present.insert(s.id);
  std::unordered_map<std::string_view, std::size_t> position;
  std::size_t listed = 0;
  for (const auto& id : ids) {
    if (!present.contains(id)) continue;
    if (!position.emplace(id, listed++).second) return;  // a repeated id: nothing changes
  }
  if (position.empty()) return;
  // The listed sessions are moved out of their slots and back into them in the new order.
  std::vector<std::size_t> slots;
  std::vector<StoredSession> collected;
  for (std::size_t i = 0; i < state.sessions.size(); ++i) {
    if (!position.contains(state.sessions[i].id)) continue;
    slots.push_back(i);
    collected.push_back(std::move(state.sessions[i]));
  }
  std::stable_sort(collected.begin(), collected.end(),
                   [&](const auto& a, const auto& b) { return position.at(a.id) < position.at(b.id); });
  for (std::size_t k = 0; k < slots.size(); ++k) state.sessions[slots[k]] = std::move(collected[k]);
}

Status delete_sessions(Batch& b, const std::vector<std::string>& ids) {
  b.deleted = true;
  std::unordered_set<std::string_view> listed(ids.begin(), ids.end());
  std::vector<StoredSession> matching;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < b.state.sessions.size(); ++i) {
    if (!listed.contains(b.state.sessions[i].id)) continue;
    if (!first) first = i;
    matching.push_back(b.state.sessions[i]);
  }
  for (const auto& s : matching) {
    auto refs = TRY(collect_audio_session_timestamps(s));
    std::optional<std::string> owner;
    if (s.owner_user_id) {
      if (auto uuid = base::parse_uuid(*s.owner_user_id)) owner = base::to_string(*uuid);
    }
    TRY(b.services.transcripts(refs, owner, false));
  }
  auto dir = TRY(b.services.data_dir());
  const auto queue_path = dir / kCleanupQueueFile;
  auto queue = TRY(read_cleanup_queue(b.services, queue_path));
  queue.insert(queue.end(), matching.begin(), matching.end());
  TRY(write_cleanup_queue(b.services, queue_path, queue));
  std::erase_if(b.state.sessions, [&](const auto& s) { return listed.contains(s.id); });
  auto& active = b.state.active_session_id;
  if (active && listed.contains(*active)) {
    if (!matching.empty()) {
      std::size_t n = b.state.sessions.size();
      std::size_t k = n == 0 ? 0 : std::min(*first, n - 1);
      if (k < n) active = b.state.sessions[k].id;
      else active.reset();
    } else {
      active.reset();
    }
  }
  return {};
}

Result<SessionsMutation> apply_one(Batch& b, SessionsMutation m) {
  using namespace records;
  if (auto* select = std::get_if<SelectSession>(&m.value)) {
    if (find_session(b.state, select->session_id)) b.state.active_session_id = select->session_id;
    return m;
  }
  if (auto* create = std::get_if<CreateSession>(&m.value)) {
    bool existed = find_session(b.state, create->session.id) != nullptr;
    StoredSession result = upsert_stored_session(b, create->session, true);
    if (existed) return m;
    return SessionsMutation{CreateSession{std::move(result)}};
  }
  if (auto* update = std::get_if<UpdateSession>(&m.value)) {
    return SessionsMutation{UpdateSession{upsert_stored_session(b, std::move(update->session), false)}};
  }
  if (auto* rename = std::get_if<RenameSession>(&m.value)) {
    if (StoredSession* s = find_session(b.state, rename->session_id)) {
      b.changed.insert(s->id);
      s->title = rename->title;
      s->updated_at = rename->updated_at;
      s->revision = s->revision ? *s->revision + 1 : 1;
    }
    return m;
  }
  if (auto* reorder = std::get_if<ReorderSessions>(&m.value)) {
    b.moved = true;
    reorder_sessions(b.state, reorder->session_ids);
    return m;
  }
  auto& deletion = std::get<DeleteSessions>(m.value);
  TRY(delete_sessions(b, deletion.session_ids));
  return m;
}

// The ids a batch would store are checked before anything is read or written. Ids that only name a
// stored session (select, rename, reorder, delete) match nothing when they are not ids at all.
Status check_stored_ids(const std::vector<SessionsMutation>& mutations) {
  for (const auto& m : mutations) {
    const StoredSession* session = nullptr;
    if (const auto* create = std::get_if<records::CreateSession>(&m.value)) session = &create->session;
    if (const auto* update = std::get_if<records::UpdateSession>(&m.value)) session = &update->session;
    if (session && !records::is_session_id(session->id)) return fail(std::string(kInvalidSessionId));
  }
  return {};
}

using ContextUses = std::unordered_map<std::string, SessionsContextUse>;

void add_context_use(ContextUses& uses, const std::string& context_id, const std::optional<std::string>& owner) {
  // Every named context is listed, with no owner when none of its sessions has one.
  auto& use = uses[context_id];
  ++use.sessions;
  if (owner) ++use.owners[*owner];
}

void remove_context_use(ContextUses& uses, const std::string& context_id, const std::optional<std::string>& owner) {
  auto it = uses.find(context_id);
  if (it == uses.end()) return;
  if (owner) {
    if (auto o = it->second.owners.find(*owner); o != it->second.owners.end() && --o->second == 0) {
      it->second.owners.erase(o);
    }
  }
  if (--it->second.sessions == 0) uses.erase(it);
}

ContextUses context_owners_of(const SessionsState& state) {
  ContextUses uses;
  for (const auto& s : state.sessions) add_context_use(uses, s.context_id, s.owner_user_id);
  return uses;
}

// The distinct owners of the sessions counted in `uses`.
std::vector<std::string> owners_in(const ContextUses& uses) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> owners;
  for (const auto& [context, use] : uses) {
    for (const auto& [owner, count] : use.owners) {
      if (seen.insert(owner).second) owners.push_back(owner);
    }
  }
  return owners;
}

}  // namespace

Result<std::shared_ptr<const SessionsState>> sessions_apply_mutations(SessionsStore& store, std::string_view writer,
                                                                      std::vector<SessionsMutation> mutations,
                                                                      std::optional<SessionsState> initial) {
  TRY(check_stored_ids(mutations));
  std::lock_guard lock(store.mutex_);
  const SessionsServices& services = store.services_;
  SessionsChangeHint hint;
  // The batch works on the stored state itself (no copy of a state that may approach 64 MiB): a
  // failure before the save leaves the file as it was, and the next load reads it again.
  auto loaded = TRY(sessions_store_take_with_selection(services, hint.read_ticket));
  std::shared_ptr<SharedSessionsState> state = std::move(loaded);
  const bool stored = state != nullptr;
  if (!stored) {
    if (!initial) return fail(std::string(kSessionsNotInitialized));
    state = std::make_shared<SharedSessionsState>(std::move(*initial));
  }
  // Normalising sorts a state whose order was never set.
  hint.order_changed = !state->order_initialized;
  if (state->unsettled && state->order_initialized) {
    // Only the sessions the batch before changed may be out of shape.
    for (const auto& id : *state->unsettled) {
      if (StoredSession* s = find_shared_session(*state, id); s != nullptr && normalize_stored_session(*s)) {
        hint.changed_ids.insert(s->id);
      }
    }
  } else {
    normalize_sessions_state(*state, &hint.changed_ids);
  }
  state->unsettled.reset();
  if (stored) {
    TRY(check_mutation_owners(
        services, *state, [&state](std::string_view id) -> const StoredSession* { return find_shared_session(*state, id); },
        mutations));
  } else {
    TRY(check_first_state_owners(services, *state, mutations));
  }
  Batch batch{services, *state, writer, services.now_ms(), false, hint.changed_ids};
  std::vector<SessionsMutation> applied;
  applied.reserve(mutations.size());
  for (auto& m : mutations) {
    auto entry = TRY(apply_one(batch, std::move(m)));
    applied.push_back(std::move(entry));
  }
  // A deletion rewrites the file in full (see SessionsChangeHint), so the removed notes leave the
  // disk at once. Without a stored state the first save is a rewrite.
  hint.deleted = batch.deleted;
  hint.order_changed = hint.order_changed || batch.moved || batch.deleted;
  // When the store's ids and context uses describe the state this batch started from and no session
  // came or went, only the sessions the batch changed can alter them.
  const bool follow = stored && hint.read_ticket != 0 && hint.read_ticket == store.derived_ticket_ &&
                      !hint.order_changed && store.known_session_ids_.has_value() && store.context_owners_.has_value();
  ContextUses uses;
  if (follow) {
    uses = *store.context_owners_;
    for (const auto& [id, was] : batch.before) {
      const StoredSession* now = find_shared_session(*state, id);
      if (now == nullptr) continue;
      remove_context_use(uses, was.context_id, was.owner);
      add_context_use(uses, now->context_id, now->owner_user_id);
    }
  } else {
    uses = context_owners_of(*state);
  }
  const std::vector<std::string> owners = owners_in(uses);
  store.derived_ticket_ = 0;
  TRY(save_sessions_state(services, *state, false, stored ? &hint : nullptr, state, &owners));
  state->unsettled = std::move(hint.changed_ids);
  process_cleanup_queue(services, state->sessions);
  if (!follow) {
    std::unordered_set<std::string> ids;
    ids.reserve(state->sessions.size());
    for (const auto& s : state->sessions) ids.insert(s.id);
    store.known_session_ids_ = std::move(ids);
  }
  // Kept from the state just stored, so that a context command does not read the sessions again.
  store.context_owners_ = std::move(uses);
  if (auto path = sessions_file_path(services)) store.derived_ticket_ = sessions_cache_ticket(*path, *state);
  std::string payload;
  records::sessions_mutations_write_buffer(applied, payload);
  auto value = TRY(json::parse(payload));
  services.emit("sessions-mutated", value);
  return share_for_reading(std::move(state));
}

void forget_context_owners(SessionsStore& store) {
  store.context_owners_.reset();
  store.derived_ticket_ = 0;
}

desktop::JsonPieces sessions_answer(const SessionsStore& store, const SessionsState& state) {
  // Without a path no cache can hold the state: every piece is made anew.
  auto path = sessions_file_path(store.services());
  return sessions_answer_pieces(path ? *path : std::filesystem::path(), state);
}

namespace {

using ContextOwners = std::unordered_map<std::string, SessionsContextUse>;

// The owners of the sessions that name `context_id` (read into `cache` when it is empty), none when
// no session does. The caller holds the store's mutex, which guards `cache`.
Result<std::optional<std::vector<std::string>>> owners_of_context(const SessionsServices& services,
                                                                  std::optional<ContextOwners>& cache,
                                                                  std::string_view context_id) {
  if (!cache) {
    auto state = TRY(sessions_store_load_with_selection(services));
    if (state) cache = context_owners_of(*state);
    else cache.emplace();
  }
  using Owners = std::optional<std::vector<std::string>>;
  auto it = cache->find(std::string(context_id));
  if (it == cache->end()) return Owners();
  std::vector<std::string> owners;
  owners.reserve(it->second.owners.size());
  for (const auto& [owner, count] : it->second.owners) owners.push_back(owner);
  return Owners(std::move(owners));
}

}  // namespace

Result<bool> context_in_use(SessionsStore& store, std::string_view context_id) {
  std::lock_guard lock(store.mutex_);
  auto owners = TRY(owners_of_context(store.services_, store.context_owners_, context_id));
  return owners.has_value();
}

Status check_context_owners(SessionsStore& store, std::string_view context_id) {
  std::vector<std::string> owners;
  {
    std::lock_guard lock(store.mutex_);
    auto found = TRY(owners_of_context(store.services_, store.context_owners_, context_id));
    if (found) owners = std::move(*found);
  }
  // The account is asked outside the mutex: the answer may take a moment, and batches wait for it.
  OwnerCheck check(store.services_);
  for (const auto& owner : owners) TRY(check.allow(owner));
  // A project whose context an account wrote before any note used it is that account's too.
  return check.allow_project_writer(context_id);
}

Result<std::optional<std::set<std::string>>> stored_session_context_ids(SessionsStore& store) {
  std::lock_guard lock(store.mutex_);
  auto state = TRY(sessions_store_load_with_selection(store.services_));
  if (!state) return std::optional<std::set<std::string>>();
  std::set<std::string> ids;
  for (const auto& s : state->sessions) ids.insert(s.context_id);
  return std::optional<std::set<std::string>>(std::move(ids));
}

Status sessions_select_active(SessionsStore& store, const std::string& session_id) {
  std::lock_guard lock(store.mutex_);
  const SessionsServices& services = store.services_;
  if (!store.known_session_ids_ || !store.known_session_ids_->contains(session_id)) return fail(std::string(kUnknownSession));
  auto dir = TRY(services.data_dir());
  TRY(write_sessions_selection(services, dir, session_id));
  services.emit("sessions-selected", boost::json::string(session_id));
  return {};
}

}  // namespace tolvek::store

namespace tolvek::store {

Status check_session_owner(SessionsStore& store, std::string_view session_id) {
  std::optional<std::string> owner;
  {
    std::lock_guard lock(store.mutex_);
    auto path = TRY(sessions_file_path(store.services_));
    owner = TRY(stored_session_owner_locked(*store.services_.fs, path, session_id));
  }
  // The account is asked outside the mutex, as for the contexts.
  OwnerCheck check(store.services_);
  return check.allow(owner);
}

Status read_sessions_while_locked(SessionsStore& store, const StoredSessionsReader& read) {
  std::lock_guard lock(store.mutex_);
  auto path = sessions_file_path(store.services_);
  if (!path) return read(fail(path.error()));
  return read(load_sessions_state_locked(*store.services_.fs, *path));
}

}  // namespace tolvek::store
