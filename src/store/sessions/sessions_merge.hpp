#pragma once
// The merge of one window's copy of a session (an `updateSession` mutation) into the stored session,
// capture by capture: captures another writer added or changed after the copy was taken survive,
// while the window's own edits and deletions take effect. A pure computation that cannot fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "records/capture_revision.hpp"
#include "records/stored_session.hpp"

namespace tolvek::store {

inline constexpr std::string_view kStaleUpdateLine = "Ignoring a stale session update with invalid capture offsets";

struct NoteSplit {
  std::size_t prefix_bytes = 0;
  // Byte ranges [begin, end) of each capture's segment, one per capture start.
  std::vector<std::pair<std::size_t, std::size_t>> segments;
};

// None when a start falls inside a character, lies past the end or goes back before the previous one.
std::optional<NoteSplit> split_note_at_captures(const records::StoredSession& session);

// The nine values that stand for the content of capture i (its segment given).
boost::json::value capture_fingerprint(const records::StoredSession& session, std::string_view segment,
                                       std::size_t index);

std::vector<records::CaptureRevision> fill_capture_revisions(const records::CaptureRevision& entry, std::size_t n);
records::StoredSession stored_session_clone(const records::StoredSession& session);

records::StoredSession merge_session_update(const records::StoredSession& stored, records::StoredSession incoming,
                                            std::string_view writer, std::int64_t now_ms);

}  // namespace tolvek::store
