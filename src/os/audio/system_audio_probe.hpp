#pragma once
// Whether the computer's audio output can be recorded: the monitor source of the sound server's
// default sink is opened for recording, started and closed again at once. No audio is read.

#include <string_view>

#include "base/result.hpp"

namespace tolvek::os::audio {

inline constexpr std::string_view kAudioOutputUnavailable = "AUDIO_OUTPUT_UNAVAILABLE";
inline constexpr std::string_view kAudioProbeFailed = "System audio probe failed";
inline constexpr std::string_view kAudioProbeThreadName = "tolvek-audio-permission-probe";

// Runs the check on a thread of its own and waits for it.
Status probe_system_audio_permission();

}  // namespace tolvek::os::audio
