/*
 * Binds lists of mutations to the generic JSON codec, for reading from a parsed value or a command
 * argument and for writing text. The element shape comes from json_union in the header, so a new
 * kind of mutation needs no change here.
 */
#include "records/sessions_mutation.hpp"

namespace tolvek::records {

Result<std::vector<SessionsMutation>> sessions_mutations_from_value(const boost::json::value& value) {
  return json::from_value<std::vector<SessionsMutation>>(value);
}

Result<std::vector<SessionsMutation>> sessions_mutations_command_arg(std::string_view command, std::string_view key,
                                                                     const json::CommandPayload& payload) {
  return json::required_arg<std::vector<SessionsMutation>>(command, key, payload);
}

void sessions_mutations_write_buffer(const std::vector<SessionsMutation>& mutations, std::string& out) {
  json::append_text(out, mutations, json::Style::compact);
}

}  // namespace tolvek::records
