#pragma once
// The root of sessions.json, and the whole sessions state as it travels to and from the front end
// (command arguments and answers, the `sessions-changed` payload). Always read from a parsed value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "records/stored_session.hpp"

namespace tolvek::records {

struct SessionsState {
  std::optional<std::string> active_session_id;
  bool order_initialized = false;
  // The store runs its analysis-source backfill when it loads 0, then sets 1.
  std::uint32_t analysis_backfill_version = 0;
  std::vector<StoredSession> sessions;
  std::vector<std::string> seeded_session_ids;

  friend bool operator==(const SessionsState&, const SessionsState&) = default;
};

// `activeSessionId` may be absent from the object but not from the array form.
constexpr auto json_record(std::type_identity<SessionsState>) {
  namespace j = tolvek::json;
  using S = SessionsState;
  return j::record<S>("SessionsState", j::optional("activeSessionId", &S::active_session_id),
                      j::defaulted("orderInitialized", &S::order_initialized),
                      j::defaulted("analysisBackfillVersion", &S::analysis_backfill_version),
                      j::required("sessions", &S::sessions),
                      j::defaulted("seededSessionIds", &S::seeded_session_ids));
}

Result<SessionsState> sessions_state_from_value(const boost::json::value& value,
                                                json::ValueMode mode = json::ValueMode::parsed);
boost::json::value sessions_state_to_json(const SessionsState& state);
// Appends the compact text (command answers, `sessions-changed`).
void sessions_state_write_buffer(const SessionsState& state, std::string& out);

// Command arguments: `state` of `initialize_sessions_state` (required) and `initialState` of
// `apply_sessions_mutations` (absent or null: none). Failures are the command's argument errors.
Result<SessionsState> sessions_state_command_arg(std::string_view command, std::string_view key,
                                                 const json::CommandPayload& payload);
Result<std::optional<SessionsState>> optional_sessions_state_command_arg(std::string_view command,
                                                                         std::string_view key,
                                                                         const json::CommandPayload& payload);

}  // namespace tolvek::records
