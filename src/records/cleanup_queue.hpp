#pragma once
// sessions-cleanup.json: a JSON array of stored sessions. The whole list fails with its first
// failing session; recovering entry by entry (from parsed values) is the store's.

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/writer.hpp"
#include "records/stored_session.hpp"

namespace tolvek::records {

Result<std::vector<StoredSession>> cleanup_queue_from_text(std::string_view text);

// The array through a fallible (capped) sink, indented for the file unless asked otherwise; "[]"
// when empty. Stops at the sink's first failure and passes it up unchanged.
Status cleanup_queue_write(const std::vector<StoredSession>& sessions, json::Sink& sink,
                           json::Style style = json::Style::indented);

}  // namespace tolvek::records
