/*
 * Checks session ids and moves a stored session between the struct and JSON text, values, sinks or
 * an open writer. The conversions are single codec calls over the header's field table, so a field
 * added there reaches all the forms together.
 */
#include "records/stored_session.hpp"

#include "base/local_id.hpp"
#include "base/uuid.hpp"

namespace tolvek::records {

// Only whether the UUID parses matters here: the parsed value is dropped, so the caller still
// holds the id in the spelling it was given.
bool is_session_id(std::string_view id) { return base::is_local_id(id) || base::parse_uuid(id).has_value(); }

Result<StoredSession> stored_session_from_text(std::string_view text) {
  return json::from_text<StoredSession>(text);
}

Result<StoredSession> stored_session_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<StoredSession>(value, mode);
}

boost::json::value stored_session_to_json(const StoredSession& session) { return json::to_value(session); }

void stored_session_write_buffer(const StoredSession& session, std::string& out) {
  json::append_text(out, session, json::Style::compact);
}

Status stored_session_write_compact(const StoredSession& session, json::Sink& sink) {
  return json::write_to(sink, session, json::Style::compact);
}

Status stored_session_write_pretty(const StoredSession& session, json::Sink& sink) {
  return json::write_to(sink, session, json::Style::indented);
}

void stored_session_write(json::TextWriter& writer, const StoredSession& session) { json::write(writer, session); }

}  // namespace tolvek::records
