/*
 * Carries a capture's revision stamp between JSON values and the struct, with the caller choosing
 * the reading mode.
 */
#include "records/capture_revision.hpp"

namespace tolvek::records {

Result<CaptureRevision> capture_revision_from_value(const boost::json::value& value, json::ValueMode mode) {
  return json::from_value<CaptureRevision>(value, mode);
}

boost::json::value capture_revision_to_value(const CaptureRevision& revision) { return json::to_value(revision); }

}  // namespace tolvek::records
