/*
 * Builds the log's JSON object through the record codec, moving it out uncopied.
 */
#include "records/detection_decision.hpp"

namespace tolvek::records {

boost::json::object detection_decision_object(const DetectionDecisionRecord& record) {
  boost::json::value value = json::to_value(record);
  return std::move(value.as_object());
}

}  // namespace tolvek::records
