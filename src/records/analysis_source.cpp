/*
 * Moves answer sources and session history between JSON and records, each function handing its
 * work to the codec and the tables in the header. Reading starts from a parsed value or from a
 * command's arguments; writing goes to a string, a writer or a JSON value.
 */
#include "records/analysis_source.hpp"

namespace tolvek::records {

Result<AnalysisSource> analysis_source_from_value(const boost::json::value& value) {
  return json::from_value<AnalysisSource>(value);
}

Result<SessionHistoryTurn> session_history_turn_from_value(const boost::json::value& value) {
  return json::from_value<SessionHistoryTurn>(value);
}

void analysis_source_to_json(std::string& out, const AnalysisSource& source) { json::append_text(out, source); }
// Writes into a writer the caller already has open, so the source can stand as a member inside a
// larger document.
void analysis_source_to_json(json::TextWriter& writer, const AnalysisSource& source) {
  json::write(writer, source);
}
void session_history_turn_to_json(std::string& out, const SessionHistoryTurn& turn) {
  json::append_text(out, turn);
}
void session_history_to_json(std::string& out, const std::vector<SessionHistoryTurn>& turns) {
  json::append_text(out, turns);
}
boost::json::value session_history_turn_to_value(const SessionHistoryTurn& turn) { return json::to_value(turn); }
boost::json::value session_history_to_value(const std::vector<SessionHistoryTurn>& turns) {
  return json::to_value(turns);
}

// The command and key come from the caller, so one function serves any command, and they go to the
// codec along with the arguments.
Result<AnalysisSource> analysis_source_command_arg(std::string_view command, std::string_view key,
                                                   const json::CommandPayload& args) {
  return json::required_arg<AnalysisSource>(command, key, args);
}

// Decodes the whole history in one step, so the caller gets either the full list of turns or an
// error.
Result<std::vector<SessionHistoryTurn>> session_history_command_arg(std::string_view command, std::string_view key,
                                                                    const json::CommandPayload& args) {
  return json::required_arg<std::vector<SessionHistoryTurn>>(command, key, args);
}

}  // namespace tolvek::records
