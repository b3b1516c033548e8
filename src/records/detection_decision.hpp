#pragma once
// The diagnostics record of one Listen question detection decision ("voice_detection_decision"):
// which session and detection action it belongs to, which stretch of transcript was judged, what
// was decided and how long it took. It goes to the AI performance log, never to the workspace.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

inline constexpr std::string_view kDetectionDecisionEvent = "voice_detection_decision";

struct DetectionDecisionRecord {
  std::uint64_t schema_version = 1;
  std::string event_type{kDetectionDecisionEvent};
  std::int64_t timestamp_unix_ms = 0;
  base::Uuid session_id;
  base::Uuid action_id;
  std::string decision;  // "answer", "none", "defer" or "unavailable"
  std::uint64_t question_count = 0;
  std::uint64_t after_seq = 0;
  // One past the window's newest turn: the value the detection request sent.
  std::uint64_t through_seq = 0;
  bool at_capacity = false;
  std::optional<std::string> final_call;  // "quiet" or "capacity"
  std::optional<std::uint64_t> deferred_for_ms;
  std::uint64_t request_ms = 0;
  std::optional<std::string> error_code;

  bool operator==(const DetectionDecisionRecord&) const = default;
};

constexpr auto json_record(std::type_identity<DetectionDecisionRecord>) {
  namespace j = tolvek::json;
  using T = DetectionDecisionRecord;
  return j::record<T>("DetectionDecisionRecord", j::required("schemaVersion", &T::schema_version),
                      j::required("eventType", &T::event_type), j::required("timestampUnixMs", &T::timestamp_unix_ms),
                      j::required("sessionId", &T::session_id), j::required("actionId", &T::action_id),
                      j::required("decision", &T::decision), j::required("questionCount", &T::question_count),
                      j::required("afterSeq", &T::after_seq), j::required("throughSeq", &T::through_seq),
                      j::required("atCapacity", &T::at_capacity), j::optional("finalCall", &T::final_call),
                      j::optional("deferredForMs", &T::deferred_for_ms), j::required("requestMs", &T::request_ms),
                      j::optional("errorCode", &T::error_code));
}

// The record as the JSON object the performance log stores, members in the order above.
boost::json::object detection_decision_object(const DetectionDecisionRecord& record);

}  // namespace tolvek::records
