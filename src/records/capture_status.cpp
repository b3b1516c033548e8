/*
 * Gives both capture enumerations as JSON strings: each function looks up the wire name, and
 * string_value copies it into a new value.
 */
#include "records/capture_status.hpp"

namespace tolvek::records {

namespace {

boost::json::value string_value(std::string_view text) {
  return boost::json::value(boost::json::string_view(text.data(), text.size()));
}

}  // namespace

boost::json::value capture_status_as_str(CaptureStatus status) { return string_value(json::enum_name(status)); }
boost::json::value capture_task_kind_as_str(CaptureTaskKind kind) { return string_value(json::enum_name(kind)); }

}  // namespace tolvek::records
