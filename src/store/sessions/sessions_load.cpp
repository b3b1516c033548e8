// The store's load: `initialize_sessions_store` and the repairs it applies to every state it takes.
#include <algorithm>

#include "records/sessions_state.hpp"
#include "store/sessions/analysis_source_backfill.hpp"
#include "store/sessions/projects_migration.hpp"
#include "store/sessions/sessions_owner_check.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::store {
namespace {

// Returns the entries at the kept positions, in that order. A position past the end of a short
// column yields a default value, so the result has one entry per kept position: {a} with kept {0,
// 2} gives a and an empty entry.
template <class T>
std::vector<T> keep_indexes(const std::vector<T>& list, const std::vector<std::size_t>& kept) {
  std::vector<T> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(i < list.size() ? list[i] : T{});
  return out;
}

std::unordered_set<std::string> ids_of(const records::SessionsState& state) {
  std::unordered_set<std::string> ids;
  for (const auto& s : state.sessions) ids.insert(s.id);
  return ids;
}

// Version 0 marks a state that has not been through the backfill. Setting it to 1 makes later
// loads skip the work, provided the caller saves the state.
void backfill_once(const SessionsServices& services, records::SessionsState& state) {
  if (state.analysis_backfill_version != 0) return;
  backfill_analysis_sources(state.sessions, read_analysis_backfill_records(services));
  state.analysis_backfill_version = 1;
}

// Records the seeded ids of the front end's state that the stored state has not recorded, and adds
// each such session the stored state lacks from the front end's sessions. The added sessions are
// checked as a batch creating them would be: one that another account's session, project or
// context makes out of reach refuses them all, and nothing is recorded. Whether anything changed.
Result<bool> add_seeded_sessions(const SessionsServices& services, records::SessionsState& state,
                                 const records::SessionsState& frontend) {
  auto with_id = [](const std::vector<records::StoredSession>& list, std::string_view id) -> const records::StoredSession* {
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
    return found == list.end() ? nullptr : &*found;
  };
  // New ids and sessions are gathered aside first, so the state stays untouched if the owner check
  // below fails.
  std::vector<std::string> recorded;
  std::vector<records::SessionsMutation> added;
  for (const auto& seeded : frontend.seeded_session_ids) {
    auto listed = [&](const std::vector<std::string>& ids) { return std::find(ids.begin(), ids.end(), seeded) != ids.end(); };
    // Skips ids recorded by an earlier load as well as repeats within the front end's own list.
    if (listed(state.seeded_session_ids) || listed(recorded)) continue;
    // The id is recorded even when the session is already stored or the front end sent none. A
    // seeded session that is deleted later is therefore not added again.
    recorded.push_back(seeded);
    if (with_id(state.sessions, seeded)) continue;
    if (const records::StoredSession* sent = with_id(frontend.sessions, seeded))
      added.push_back({records::CreateSession{*sent}});
  }
  if (recorded.empty()) return false;
  if (!added.empty()) {
    TRY(check_mutation_owners(
        services, state, [&](std::string_view id) { return with_id(state.sessions, id); }, added));
  }
  for (auto& creation : added) state.sessions.push_back(std::move(std::get<records::CreateSession>(creation.value).session));
  state.seeded_session_ids.insert(state.seeded_session_ids.end(), recorded.begin(), recorded.end());
  return true;
}

}  // namespace

// The copy is made under the mutex, so the caller can read it without the lock while a load or a
// batch replaces the set.
std::optional<std::unordered_set<std::string>> SessionsStore::known_session_ids_snapshot() {
  std::lock_guard lock(mutex_);
  return known_session_ids_;
}

// Finds sessions with fewer kinds or durations than capture starts, for example three starts and
// two kinds. The load calls this before normalising, so the lengths are tested as they arrived. A
// session without captures never qualifies.
std::unordered_set<std::string> short_capture_session_ids(const records::SessionsState& state) {
  std::unordered_set<std::string> ids;
  for (const auto& s : state.sessions) {
    const auto n = s.capture_session_starts.size();
    if (s.capture_session_kinds.size() < n || s.capture_session_durations_ms.size() < n) ids.insert(s.id);
  }
  return ids;
}

// Reduces each run of neighbouring "listen" captures to its first one, in the sessions named by
// ids. The text is not edited: without its start, a dropped capture's text belongs to the capture
// before it.
bool merge_listen_capture_runs(std::vector<records::StoredSession>& sessions,
                               const std::unordered_set<std::string>& ids) {
  if (ids.empty()) return false;
  bool dropped_any = false;
  for (auto& s : sessions) {
    if (!ids.contains(s.id)) continue;
    std::vector<std::size_t> kept;
    auto is_listen = [&](std::size_t j) { return j < s.capture_session_kinds.size() && s.capture_session_kinds[j] == "listen"; };
    for (std::size_t j = 0; j < s.capture_session_starts.size(); ++j) {
      // The comparison is with the last kept capture, so a whole run folds into its first entry.
      // Kinds listen, listen, empty, listen keep 0, 2 and 3, because a capture with an empty or
      // missing kind ends the run.
      if (is_listen(j) && !kept.empty() && is_listen(kept.back())) continue;
      kept.push_back(j);
    }
    if (kept.size() == s.capture_session_starts.size()) continue;
    dropped_any = true;
    s.capture_session_starts = keep_indexes(s.capture_session_starts, kept);
    s.capture_session_timestamps = keep_indexes(s.capture_session_timestamps, kept);
    s.capture_session_sources = keep_indexes(s.capture_session_sources, kept);
    s.capture_session_kinds = keep_indexes(s.capture_session_kinds, kept);
    s.capture_session_quizzes = keep_indexes(s.capture_session_quizzes, kept);
    s.capture_session_questions = keep_indexes(s.capture_session_questions, kept);
    s.capture_session_response_timestamps = keep_indexes(s.capture_session_response_timestamps, kept);
    s.capture_session_recording_ids = keep_indexes(s.capture_session_recording_ids, kept);
    s.capture_session_durations_ms = keep_indexes(s.capture_session_durations_ms, kept);
  }
  return dropped_any;
}

// Holds the mutex from the read to the event, so no batch can come between them. A stored state
// takes precedence, and the front end then only contributes seeded sessions. Without one, the
// state comes from the projects file or, if there is none, from the front end. A failing step
// returns before the known ids change or the event is sent.
Result<records::SessionsState> initialize_sessions_store(SessionsStore& store, records::SessionsState frontend) {
  std::lock_guard lock(store.mutex_);
  const SessionsServices& services = store.services_;
  auto loaded = TRY(sessions_store_load_with_selection(services));

  records::SessionsState state;
  if (loaded) {
    state = std::move(*loaded);
    auto short_ids = short_capture_session_ids(state);
    bool changed = normalize_sessions_state(state);
    // Read before backfill_once, which sets the version to 1; read afterwards, it would be false
    // and could not trigger the save.
    const bool backfill = state.analysis_backfill_version == 0;
    backfill_once(services, state);
    // The call stands to the left of the || so that it runs even when changed is already true. The
    // same holds for the next line.
    changed = merge_listen_capture_runs(state.sessions, short_ids) || changed;
    changed = TRY(add_seeded_sessions(services, state, frontend)) || changed;
    if (backfill || changed) {
      TRY(save_sessions_state(services, state, false));
    }
  } else {
    auto projects = TRY(projects_file_path(services));
    auto meta = services.fs->stat(projects, true);
    if (!meta) return fail(meta.error().message);
    // A failed stat has already returned as an error, so an empty result here means that there is
    // no projects file.
    const bool from_page = !meta->has_value();
    if (from_page) {
      state = std::move(frontend);
    } else {
      auto migrated = TRY(migrate_projects_file(services));
      state = std::move(migrated);
    }
    auto short_ids = short_capture_session_ids(state);
    normalize_sessions_state(state);
    backfill_once(services, state);
    merge_listen_capture_runs(state.sessions, short_ids);
    // The page's state is checked as the first batch would be; the migrated projects file is this
    // machine's own older store.
    if (from_page) TRY(check_first_state_owners(services, state, {}));
    // This path saves unconditionally, since nothing is stored yet.
    TRY(save_sessions_state(services, state, false));
  }
  store.known_session_ids_ = ids_of(state);
  // The cached context uses may describe an earlier state, so they are dropped and counted again
  // when next needed.
  forget_context_owners(store);
  services.emit("sessions-changed", records::sessions_state_to_json(state));
  return state;
}

}  // namespace tolvek::store
