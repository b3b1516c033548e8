/*
 * Loads and saves the sessions state together with the separately stored selection. Both ways of
 * loading first tell a missing file from an unreadable one, then lay the saved selection over the
 * state's own active id and run the cleanup pass; they differ in whether the caller gets a plain
 * state or the shared one. Saving goes the other way: the deleted-account markers are looked at
 * before anything is written, then sessions.json is written, and the selection last.
 */
#include "store/sessions/sessions_persistence.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <boost/json.hpp>

#include "base/uuid.hpp"
#include "diagnostics/log.hpp"
#include "json/value_reader.hpp"
#include "store/atomic_writer.hpp"
#include "store/sessions/cleanup_queue.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {

Result<std::filesystem::path> sessions_file_path(const SessionsServices& services) {
  auto dir = TRY(services.data_dir());
  return dir / "sessions.json";
}

Result<std::filesystem::path> projects_file_path(const SessionsServices& services) {
  auto dir = TRY(services.data_dir());
  return dir / "projects.json";
}

// A missing file and a stored JSON null both mean that nothing is selected. Any other read
// failure, text that does not parse, or a value of another type is an error, which the caller can
// tell apart from no selection.
Result<std::optional<std::string>> read_sessions_selection(const SessionsServices& services,
                                                           const std::filesystem::path& dir) {
  auto text = base::read_text_file(*services.fs, dir / kSelectionFile);
  if (!text) {
    if (base::is_not_found(text.error())) return std::optional<std::string>{};
    return fail(text.error().message);
  }
  auto value = TRY(json::parse(*text));
  if (value.is_null()) return std::optional<std::string>{};
  if (const auto* s = value.if_string()) return std::optional<std::string>(std::string(s->data(), s->size()));
  return fail("invalid type: expected a string or null for the saved session selection");
}

Status write_sessions_selection(const SessionsServices& services, const std::filesystem::path& dir,
                                const std::optional<std::string>& selection) {
  // An equal selection ends here without a write; with no file and nothing selected, none equals
  // none and no file is created. A failed read falls through, so an unreadable file is replaced.
  if (auto saved = read_sessions_selection(services, dir); saved && *saved == selection) return {};
  boost::json::value value = nullptr;
  if (selection) value = boost::json::string(*selection);
  TRY(write_json_file_capped(*services.fs, dir / kSelectionFile, json_value_writer(value),
                                        LOCAL_NOTES_LIMIT_BYTES, true));
  return {};
}

Result<std::optional<records::SessionsState>> sessions_store_load_with_selection(const SessionsServices& services) {
  std::uint64_t ignored = 0;
  return sessions_store_load_with_selection(services, ignored);
}

namespace {

// The file's path, or none when it does not exist. Only a file that is not there means "no state":
// any other failure to look at it is an error, since going on without the stored state would let a
// fresh state replace it.
Result<std::optional<std::filesystem::path>> existing_sessions_file(const SessionsServices& services) {
  auto path = TRY(sessions_file_path(services));
  // The stat result has two layers: an error means the look itself failed, while a success holding
  // nothing means the file is absent.
  auto meta = services.fs->stat(path, true);
  if (!meta) return fail(meta.error().message);
  if (!meta->has_value()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>(std::move(path));
}

// The saved selection and the cleanup pass, applied to a state just read; `holds` tells whether the
// state has a session of an id.
template <typename Holds>
Status apply_selection_and_cleanup(const SessionsServices& services, const std::filesystem::path& path,
                                   records::SessionsState& state, Holds holds) {
  if (!path.has_parent_path()) return fail(std::string(kSessionsStorageNoParent));
  // The state's own active id, as read from sessions.json, stands when the selection is
  // unreadable, is none, or names a session the state does not have. A selection problem is logged
  // and does not fail the load.
  auto selection = read_sessions_selection(services, path.parent_path());
  if (!selection) {
    diagnostics::log_note("Ignoring the unreadable session selection: {}", selection.error());
  } else if (*selection && holds(**selection)) {
    state.active_session_id = **selection;
  }
  process_cleanup_queue(services, state.sessions);
  return {};
}

}  // namespace

Result<std::optional<records::SessionsState>> sessions_store_load_with_selection(const SessionsServices& services,
                                                                                 std::uint64_t& read_ticket) {
  // Set before the first possible return, so a caller never sees a leftover ticket when there is
  // no file or the path lookup fails.
  read_ticket = 0;
  auto path = TRY(existing_sessions_file(services));
  if (!path) return std::optional<records::SessionsState>{};
  auto state = TRY(load_sessions_state_locked(*services.fs, *path, read_ticket));
  // The file was found just above, so a load without a state is reported as an error. Passed on as
  // none, it would look like a first run to the caller.
  if (!state) return fail(std::string(kMissingSessionsState));
  auto& sessions = state->sessions;
  TRY(apply_selection_and_cleanup(services, *path, *state, [&](std::string_view id) {
    return std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
  }));
  return state;
}

Result<std::shared_ptr<SharedSessionsState>> sessions_store_take_with_selection(const SessionsServices& services,
                                                                                   std::uint64_t& read_ticket) {
  read_ticket = 0;
  auto path = TRY(existing_sessions_file(services));
  if (!path) return std::shared_ptr<SharedSessionsState>{};
  auto state = TRY(take_sessions_state_locked(*services.fs, *path, read_ticket));
  if (!state) return fail(std::string(kMissingSessionsState));
  // This refers to the object that the returned pointer owns, so the selection applied through it
  // reaches the caller.
  SharedSessionsState& shared = *state;
  TRY(apply_selection_and_cleanup(services, *path, shared,
                                  [&](std::string_view id) { return find_shared_session(shared, id) != nullptr; }));
  return state;
}

// Starts set the length for the two parallel lists. With 3 starts, 1 duration and 3 kinds,
// durations gains two default entries and kinds is left alone; a list longer than the starts is
// not cut. An empty creation time takes the update time, or stays empty when both are. A second
// run on the result changes nothing.
bool normalize_stored_session(records::StoredSession& s) {
  bool changed = false;
  const std::size_t n = s.capture_session_starts.size();
  if (s.capture_session_durations_ms.size() < n) {
    s.capture_session_durations_ms.resize(n);
    changed = true;
  }
  if (s.capture_session_kinds.size() < n) {
    s.capture_session_kinds.resize(n);
    changed = true;
  }
  if (s.created_at.empty() && !s.updated_at.empty()) {
    s.created_at = s.updated_at;
    changed = true;
  }
  return changed;
}

bool normalize_sessions_state(records::SessionsState& state, std::unordered_set<std::string>* changed_ids) {
  bool changed = false;
  for (auto& s : state.sessions) {
    // Called on its own line, before the || below, so that the sessions after the first changed
    // one are normalised too.
    const bool this_one = normalize_stored_session(s);
    if (this_one && changed_ids != nullptr) changed_ids->insert(s.id);
    changed = changed || this_one;
  }
  // The sort follows the loop so that creation times just filled in count. Sessions with equal
  // times keep their order, and the flag set here keeps later runs from undoing an order chosen
  // since.
  if (!state.order_initialized) {
    std::stable_sort(state.sessions.begin(), state.sessions.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    state.order_initialized = true;
    changed = true;
  }
  return changed;
}

Status save_sessions_state(const SessionsServices& services, const records::SessionsState& state, bool full_write,
                           const SessionsChangeHint* hint, std::shared_ptr<SharedSessionsState> keep,
                           const std::vector<std::string>* owner_texts_known) {
  auto dir = TRY(services.data_dir());
  // Each owner's marker is looked at once, in the order the owners first appear: a state of
  // thousands of sessions usually has one owner.
  std::vector<std::string_view> owner_list;
  if (owner_texts_known != nullptr) {
    owner_list.assign(owner_texts_known->begin(), owner_texts_known->end());
  } else {
    std::unordered_set<std::string_view> owner_texts;
    for (const auto& s : state.sessions) {
      if (s.owner_user_id && owner_texts.insert(*s.owner_user_id).second) owner_list.emplace_back(*s.owner_user_id);
    }
  }
  // Owners are narrowed down twice, by text and then by marker name: one UUID written in two
  // letter cases is two texts but needs a single look at the disk. An owner text that is not a
  // UUID has no marker to look for and does not hold up the save.
  std::unordered_set<std::string> owners;
  for (std::string_view owner_text : owner_list) {
    auto owner = base::parse_uuid(owner_text);
    if (!owner) continue;
    auto name = "deleted-account-" + base::to_string(*owner);
    if (!owners.insert(name).second) continue;
    auto marker = services.fs->stat(dir / name, false);
    // A marker that cannot be looked at stops the save as an existing one does, because the
    // account may have been deleted.
    if (!marker) return fail(marker.error().message);
    if (marker->has_value()) return fail(std::string(kAccountDeleted));
  }
  const auto path = TRY(sessions_file_path(services));
  if (!path.has_parent_path()) return fail(std::string(kSessionsPathNoParent));
  TRY(create_directories_durably(*services.fs, path.parent_path()));
  TRY(write_sessions_state(*services.fs, path, state, full_write, hint, std::move(keep)));
  // On the next load a saved selection that names a present session overrides the active id in
  // sessions.json, so leaving an old one here would bring back the earlier choice. If this write
  // fails, the error is returned although sessions.json is already written.
  return write_sessions_selection(services, path.parent_path(), state.active_session_id);
}

}  // namespace tolvek::store
