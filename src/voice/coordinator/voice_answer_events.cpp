/*
 * Turns an answer, finished or still streaming, into a named JSON event for the desktop app's
 * windows, and decides when streaming text may go out again. Both emitters copy their arguments
 * into a payload struct and hand it to one shared template, which reports a failure as a Status.
 * The throttle stands apart: neither emitter consults it, so a caller asks take_answer_progress
 * first.
 */
#include "voice/coordinator/voice_answer_events.hpp"

#include <exception>

#include <fmt/format.h>

#include "json/codec.hpp"

namespace tolvek::voice {
namespace {

// The name is checked before anything is serialised; a payload that cannot be written, or an event
// system that throws, gives its text instead of an event.
template <typename Payload>
Status emit_to_every_window(desktop::App& app, std::string_view event, const Payload& payload) {
  if (!is_valid_event_name(event)) return fail(fmt::format("invalid event name: {}", event));
  try {
    app.emit(event, json::to_value(payload));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return {};
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The ranges are spelled out, so the result does not depend on the locale and bytes outside
  // ASCII are refused.
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

bool take_answer_progress(AnswerProgressThrottle& throttle, std::string_view text, std::uint64_t now_ns) {
  if (throttle.last_text) {
    if (*throttle.last_text == text) return false;
    // Sent at 100 ms, a new text at 130 ms is refused and one at 150 ms passes. A refused text is
    // not stored, so it must be offered again to go out.
    if (now_ns - throttle.last_sent_ns < kAnswerProgressPeriodNs) return false;
  }
  throttle.last_text = std::string(text);
  throttle.last_sent_ns = now_ns;
  return true;
}

Status emit_voice_answer(desktop::App& app, const VoiceAnswerSession& session, const records::CaptureResult& batch,
                         std::string_view question) {
  const VoiceAnswerPayload payload{session.project_id, session.owner, batch, std::string(question),
                                   session.session_id, session.demo_scenario_id};
  return emit_to_every_window(app, kVoiceAnswerEvent, payload);
}

Status emit_voice_answer_progress(desktop::App& app, const VoiceAnswerSession& session, std::string_view note_title,
                                  std::string_view text) {
  const VoiceAnswerProgressPayload payload{session.session_id, std::string(note_title), std::string(text)};
  return emit_to_every_window(app, kVoiceAnswerProgressEvent, payload);
}

}  // namespace tolvek::voice
