/*
 * Reads the session list in one call and writes it session by session through one TextWriter.
 */
#include "records/cleanup_queue.hpp"

namespace tolvek::records {

Result<std::vector<StoredSession>> cleanup_queue_from_text(std::string_view text) {
  return json::from_text<std::vector<StoredSession>>(text);
}

Status cleanup_queue_write(const std::vector<StoredSession>& sessions, json::Sink& sink, json::Style style) {
  json::TextWriter writer(sink, style);
  writer.begin_array();
  for (const auto& session : sessions) {
    stored_session_write(writer, session);
    // Leaves the remaining sessions unwritten; finish below still reports the failure.
    if (writer.failed()) break;
  }
  writer.end_array();
  return writer.finish();
}

}  // namespace tolvek::records
