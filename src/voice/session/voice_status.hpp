#pragma once
// The Listen status as the core keeps it: the record the workspace sees (its JSON form is the
// payload of "voice-status-changed" and the answer of the voice commands) and two error texts that
// only the core holds, one of which becomes the shown error again when listening resumes.

#include <optional>
#include <string>
#include <string_view>

#include "records/listen_payloads.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kVoiceStatusChangedEvent = "voice-status-changed";

inline constexpr std::string_view kPhaseIdle = "idle";
inline constexpr std::string_view kPhaseConnecting = "connecting";
inline constexpr std::string_view kPhaseListening = "listening";
inline constexpr std::string_view kPhaseAnswering = "answering";
inline constexpr std::string_view kPhaseError = "error";

struct VoiceStatus : records::VoiceStatus {
  // Never sent to the page: the first present one becomes `error` when listening resumes.
  std::optional<std::string> resume_error;
  std::optional<std::string> resume_error_alt;
  bool operator==(const VoiceStatus&) const = default;
};

// Every field at its default: phase "idle", nothing configured, no session.
VoiceStatus default_voice_status();
VoiceStatus clone_voice_status(const VoiceStatus& status);

// Both configured flags: true for a demo session, otherwise whether the platform configuration can be
// read now; the transcription is always the platform's.
VoiceStatus apply_voice_configuration(VoiceStatus status, const desktop::App& app);

// The error shown while listening: the first retained one, or none.
std::optional<std::string> retained_error(const VoiceStatus& status);

// A new transcript turn: unless `hold` is set or an answer is being produced, the phase becomes
// "listening", the transcript the text and the error the first retained one (or none). True when
// the status changed.
bool status_begin_listening(VoiceStatus& status, bool hold, std::string_view text);

}  // namespace tolvek::voice
