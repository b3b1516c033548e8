/*
 * Makes and changes Listen status values without touching the store or telling the page, so
 * locking and announcing are left to the caller.
 */
#include "voice/session/voice_status.hpp"

#include "platform/platform.hpp"

namespace tolvek::voice {

VoiceStatus default_voice_status() { return VoiceStatus{}; }

VoiceStatus clone_voice_status(const VoiceStatus& status) { return status; }

VoiceStatus apply_voice_configuration(VoiceStatus status, const desktop::App& app) {
  // A demo session counts as configured without the platform being asked.
  const bool configured = status.demo_scenario_id.has_value() || platform::platform_is_configured(app);
  status.ai_configured = configured;
  status.cloud_configured = configured;
  status.transcription_backend = "cloud";
  status.transcription_configured = true;
  return status;
}

std::optional<std::string> retained_error(const VoiceStatus& status) {
  return status.resume_error ? status.resume_error : status.resume_error_alt;
}

bool status_begin_listening(VoiceStatus& status, bool hold, std::string_view text) {
  // Refused before any field is written, so a false result means the status is untouched.
  if (hold || status.phase == kPhaseAnswering) return false;
  status.phase = std::string(kPhaseListening);
  status.transcript = std::string(text);
  // With no retained error this also clears the one shown before.
  status.error = retained_error(status);
  return true;
}

}  // namespace tolvek::voice
