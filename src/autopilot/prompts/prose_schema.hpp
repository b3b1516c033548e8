#pragma once
// The JSON Schema that prose finalisation must answer with: the note title, the summary and, per
// task, its id, kind, title and answer; nothing else at either level.

#include <boost/json/value.hpp>

namespace tolvek::autopilot {

boost::json::value build_humanizer_response_schema();

}  // namespace tolvek::autopilot
