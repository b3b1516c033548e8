#pragma once
// The stored sessions keyed by their id, for the journal replay of the sessions store.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kInvalidSessionId = "Invalid session id";

using SessionIndex = std::unordered_map<std::string, boost::json::value>;

// Each element under its `id` text exactly as stored; of equal ids the last one wins. An element
// without a string `id` (or not an object) fails the whole index with "Invalid session id".
Result<SessionIndex> index_sessions_by_id(std::vector<boost::json::value> sessions);

}  // namespace tolvek::autopilot
