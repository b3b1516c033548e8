#pragma once
// The two events that tell the workspace about a Listen answer: "voice-answer-progress" with the
// answer text received so far while it streams in, and "voice-answer" once with the finished answer.
// Both go to every window; their keys are written in the order the workspace reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/app.hpp"
#include "json/record.hpp"
#include "records/capture_payloads.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kVoiceAnswerEvent = "voice-answer";
inline constexpr std::string_view kVoiceAnswerProgressEvent = "voice-answer-progress";

// The Listen session an answer belongs to.
struct VoiceAnswerSession {
  std::string session_id;
  std::string project_id;
  std::optional<base::Uuid> owner;
  // Set for a demo session only.
  std::optional<std::string> demo_scenario_id;
};

struct VoiceAnswerPayload {
  std::string project_id;
  std::optional<base::Uuid> owner;
  records::CaptureResult batch;
  std::string recognized_text;
  std::string session_id;
  std::optional<std::string> demo_scenario_id;
};
constexpr auto json_record(std::type_identity<VoiceAnswerPayload>) {
  namespace j = tolvek::json;
  using T = VoiceAnswerPayload;
  return j::record<T>("VoiceAnswerPayload", j::required("projectId", &T::project_id),
                      j::optional("owner", &T::owner), j::required("batch", &T::batch),
                      j::required("recognizedText", &T::recognized_text), j::required("sessionId", &T::session_id),
                      j::optional("demoScenarioId", &T::demo_scenario_id));
}

struct VoiceAnswerProgressPayload {
  std::string session_id;
  std::string note_title;
  std::string text;
};
constexpr auto json_record(std::type_identity<VoiceAnswerProgressPayload>) {
  namespace j = tolvek::json;
  using T = VoiceAnswerProgressPayload;
  return j::record<T>("VoiceAnswerProgressPayload", j::required("sessionId", &T::session_id),
                      j::required("noteTitle", &T::note_title), j::required("text", &T::text));
}

// The finished answer to `question` (for a demo session, the scenario's question), to every window.
// Fails with the event system's text when the event cannot be sent; nothing is retried.
Status emit_voice_answer(desktop::App& app, const VoiceAnswerSession& session, const records::CaptureResult& batch,
                         std::string_view question);
// The whole answer text so far under `note_title`, to every window. The caller sends it only when
// the text differs from the one sent last.
Status emit_voice_answer_progress(desktop::App& app, const VoiceAnswerSession& session, std::string_view note_title,
                                  std::string_view text);

// What the answer stream last sent as progress: a text goes out at most every 50 ms, and never twice
// in a row.
inline constexpr std::uint64_t kAnswerProgressPeriodNs = 50'000'000;
struct AnswerProgressThrottle {
  std::optional<std::string> last_text;
  std::uint64_t last_sent_ns = 0;  // monotonic
};
// True (and noted as sent) when `text` may go out at `now_ns`.
bool take_answer_progress(AnswerProgressThrottle& throttle, std::string_view text, std::uint64_t now_ns);

// An event name the bridge delivers: letters, digits and "-", "/", ":", "_", not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace tolvek::voice
