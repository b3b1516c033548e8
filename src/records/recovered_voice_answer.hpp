#pragma once
// A Listen answer found again after a restart: the "voice-answer" event's record with the start of
// the session's recording, as cloud_voice_pending answers it. The page stores the answer in its
// session and then acknowledges `batch.captureId`.

#include <optional>
#include <string>
#include <type_traits>

#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::records {

struct RecoveredVoiceAnswer {
  std::optional<std::string> demo_scenario_id;
  base::Uuid owner;
  std::string project_id;
  base::Uuid session_id;
  std::string recognized_text;
  // The transcript header's "started_at", in the text form it was written in.
  std::string recording_started_at;
  CaptureResult batch;
  bool operator==(const RecoveredVoiceAnswer&) const = default;
};
constexpr auto json_record(std::type_identity<RecoveredVoiceAnswer>) {
  namespace j = tolvek::json;
  using T = RecoveredVoiceAnswer;
  return j::record<T>("RecoveredVoiceAnswer", j::optional("demoScenarioId", &T::demo_scenario_id),
                      j::required("owner", &T::owner), j::required("projectId", &T::project_id),
                      j::required("sessionId", &T::session_id), j::required("recognizedText", &T::recognized_text),
                      j::required("recordingStartedAt", &T::recording_started_at), j::required("batch", &T::batch));
}

}  // namespace tolvek::records
