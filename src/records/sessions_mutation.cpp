#include "records/sessions_mutation.hpp"

namespace tolvek::records {

Result<std::vector<SessionsMutation>> sessions_mutations_from_value(const boost::json::value& value) {
  return json::from_value<std::vector<SessionsMutation>>(value);
}

void sessions_mutations_write_buffer(const std::vector<SessionsMutation>& mutations, std::string& out) {
  json::append_text(out, mutations, json::Style::compact);
}

}  // namespace tolvek::records
