#include "records/sessions_state.hpp"

namespace tolvek::records {

Result<SessionsState> sessions_state_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<SessionsState>(value, mode);
}

boost::json::value sessions_state_to_json(const SessionsState& state) { return json::to_value(state); }

void sessions_state_write_buffer(const SessionsState& state, std::string& out) {
  json::append_text(out, state, json::Style::compact);
}

}  // namespace tolvek::records
