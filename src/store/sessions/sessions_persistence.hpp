#pragma once
// Between the sessions commands and the disk: where the files lie, the stored state read together
// with the saved selection (sessions-selection.json, the selected session kept without rewriting
// sessions.json), the normalisation every state goes through, and the save behind the
// deleted-account guard. Callers hold the SessionsStore mutex.

#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "records/sessions_state.hpp"
#include "store/sessions/sessions_services.hpp"
#include "store/sessions/sessions_storage.hpp"

namespace tolvek::store {

inline constexpr std::string_view kSelectionFile = "sessions-selection.json";

Result<std::filesystem::path> sessions_file_path(const SessionsServices& services);
Result<std::filesystem::path> projects_file_path(const SessionsServices& services);

Result<std::optional<std::string>> read_sessions_selection(const SessionsServices& services,
                                                           const std::filesystem::path& dir);
// Writes only when the saved selection differs (or cannot be read).
Status write_sessions_selection(const SessionsServices& services, const std::filesystem::path& dir,
                                const std::optional<std::string>& selection);

// No state when there is no sessions.json. Runs the cleanup pass against the sessions read.
Result<std::optional<records::SessionsState>> sessions_store_load_with_selection(const SessionsServices& services);
// The same, giving the ticket for a change hint of the save that follows (0 when there is no state).
Result<std::optional<records::SessionsState>> sessions_store_load_with_selection(const SessionsServices& services,
                                                                                 std::uint64_t& read_ticket);

// The same for a batch that changes the state and saves it again: the cached state itself when
// nobody else holds it (see take_sessions_state_locked); null when there is no sessions.json.
Result<std::shared_ptr<SharedSessionsState>> sessions_store_take_with_selection(const SessionsServices& services,
                                                                                   std::uint64_t& read_ticket);

// Pads the per-capture durations and kinds, fills empty creation times and sorts once by creation
// time, newest first. True when anything changed. The ids of the sessions it changed are added to
// `changed_ids` when given (a sort alone changes no session).
bool normalize_sessions_state(records::SessionsState& state, std::unordered_set<std::string>* changed_ids = nullptr);
// The same for one session, without the sort.
bool normalize_stored_session(records::StoredSession& session);

// `hint`, when given, tells which sessions changed since the load (see SessionsChangeHint); `keep`,
// when given, is `state` itself, kept as the cache's state after the write (see write_sessions_state).
// `owner_texts`, when given, are the distinct owner ids of the state's sessions, known to the caller:
// the sessions are then not visited to find them.
Status save_sessions_state(const SessionsServices& services, const records::SessionsState& state, bool full_write,
                           const SessionsChangeHint* hint = nullptr,
                           std::shared_ptr<SharedSessionsState> keep = nullptr,
                           const std::vector<std::string>* owner_texts = nullptr);

}  // namespace tolvek::store
