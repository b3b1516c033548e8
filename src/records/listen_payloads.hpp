#pragma once
// The Listen payloads the core sends the workspace: the status (event "voice-status-changed" and the
// result of the voice commands), a Listen answer, the answers restored after a restart, the streamed
// text of an answer, and the audio level. All compact, every key always written (null for none).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/clock.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/listen_session.hpp"

namespace tolvek::records {

// The Listen time limit of a session: its minutes and, for the page, the time left in whole
// milliseconds. The core keeps when the lease it came from was read and the span from that lease's
// `server_time` to its `listen_expires_at`, and fills `remaining_ms` from them as the status is sent.
struct ListenLimit {
  std::uint64_t minutes = 0;
  std::uint64_t received_at = 0;
  TimeSpan span;
  std::uint64_t remaining_ms = 0;
  bool operator==(const ListenLimit&) const = default;
};
constexpr auto json_record(std::type_identity<ListenLimit>) {
  namespace j = tolvek::json;
  using T = ListenLimit;
  return j::record<T>("VoiceListenLimit", j::required("minutes", &T::minutes),
                      j::required("remainingMs", &T::remaining_ms))
      .strict();
}

// The Listen status: the payload of "voice-status-changed" and the answer of the voice commands.
// Every key is always present; an absent value is null.
struct VoiceStatus {
  bool active = false;
  bool ai_configured = false;
  bool cloud_configured = false;
  std::optional<std::string> error;
  std::optional<std::string> stop_reason;
  std::optional<std::string> warning;
  std::optional<ListenLimit> listen_limit;
  std::string phase = "idle";
  std::optional<std::string> session_id;
  std::string transcript;
  std::string transcription_backend = "cloud";
  bool transcription_configured = true;
  std::optional<std::string> demo_scenario_id;
  bool operator==(const VoiceStatus&) const = default;
};
constexpr auto json_record(std::type_identity<VoiceStatus>) {
  namespace j = tolvek::json;
  using T = VoiceStatus;
  return j::record<T>("VoiceStatus", j::required("active", &T::active), j::required("aiConfigured", &T::ai_configured),
                      j::required("cloudConfigured", &T::cloud_configured), j::required("error", &T::error),
                      j::required("stopReason", &T::stop_reason), j::required("warning", &T::warning),
                      j::required("listenLimit", &T::listen_limit), j::required("phase", &T::phase),
                      j::required("sessionId", &T::session_id), j::required("transcript", &T::transcript),
                      j::required("transcriptionBackend", &T::transcription_backend),
                      j::required("transcriptionConfigured", &T::transcription_configured),
                      j::required("demoScenarioId", &T::demo_scenario_id))
      .strict();
}

// The status as sent at `now_ns`: the limit's `remaining_ms` is the time left then.
VoiceStatus voice_status_at(VoiceStatus status, std::uint64_t now_ns);
std::string voice_status_to_json(const VoiceStatus& status, std::uint64_t now_ns = base::performance_counter_now());
boost::json::value voice_status_response(const VoiceStatus& status,
                                         std::uint64_t now_ns = base::performance_counter_now());

struct ListenAnswer {
  std::string project_id;
  std::optional<base::Uuid> owner;
  boost::json::value batch;  // the capture analysis result, as `autopilot_answer_capture` returns it
  std::string recognized_text;
  std::string session_id;
  std::optional<std::string> demo_scenario_id;
};
std::string listen_answer_to_json(const ListenAnswer& answer);

struct RestoredListenAnswer {
  std::optional<std::string> demo_scenario_id;
  base::Uuid owner;
  std::string project_id;
  base::Uuid session_id;
  std::string recognized_text;
  base::UtcTime recording_started_at;
  boost::json::value batch;
};
std::string restored_listen_answer_to_json(const RestoredListenAnswer& answer);
// The result of `cloud_voice_pending`: the array of restored answers.
std::string restored_listen_answers_to_json(const std::vector<RestoredListenAnswer>& answers);

struct AnswerProgress {
  std::string session_id;
  std::string note_title;
  std::string text;
};
std::string answer_progress_to_json(const AnswerProgress& progress);

// `level` in the shortest form that reads back as the same single-precision value; null when it is
// not finite.
std::string audio_level_to_json(std::string_view session_id, float level);

}  // namespace tolvek::records
