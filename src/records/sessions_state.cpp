/*
 * Carries the whole sessions state between JSON and the struct, each function being a single codec
 * call driven by the header's json_record. Reading takes a parsed value or a command argument;
 * writing gives a value or compact text.
 */
#include "records/sessions_state.hpp"

namespace tolvek::records {

Result<SessionsState> sessions_state_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<SessionsState>(value, mode);
}

boost::json::value sessions_state_to_json(const SessionsState& state) { return json::to_value(state); }

void sessions_state_write_buffer(const SessionsState& state, std::string& out) {
  json::append_text(out, state, json::Style::compact);
}

Result<SessionsState> sessions_state_command_arg(std::string_view command, std::string_view key,
                                                 const json::CommandPayload& payload) {
  return json::required_arg<SessionsState>(command, key, payload);
}

Result<std::optional<SessionsState>> optional_sessions_state_command_arg(std::string_view command,
                                                                         std::string_view key,
                                                                         const json::CommandPayload& payload) {
  // The codec is named for the inner type and adds the optional itself. A successful result can
  // therefore hold no state, which callers must tell apart from a failed result.
  return json::optional_arg<SessionsState>(command, key, payload);
}

}  // namespace tolvek::records
