/*
 * Moves the stored sessions, in one pass and in input order, into a map keyed by id.
 */
#include "autopilot/results/session_index.hpp"

namespace tolvek::autopilot {

Result<SessionIndex> index_sessions_by_id(std::vector<boost::json::value> sessions) {
  SessionIndex index;
  index.reserve(sessions.size());
  for (boost::json::value& session : sessions) {
    const boost::json::object* object = session.if_object();
    const boost::json::value* id = object ? object->if_contains("id") : nullptr;
    if (id == nullptr || !id->is_string()) return fail(std::string(kInvalidSessionId));
    // The key is copied out before the move below, because `id` points into the session being
    // moved away.
    std::string key(id->as_string());
    index.insert_or_assign(std::move(key), std::move(session));
  }
  return index;
}

}  // namespace tolvek::autopilot
