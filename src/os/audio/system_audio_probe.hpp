#pragma once
// Whether the computer's audio output can be recorded: the same recording the capture makes (the
// monitor of the sound server's default sink) is opened until the server has started it, and closed
// again at once. No audio is read.

#include <string_view>

#include "base/result.hpp"
#include "os/audio/loopback_device.hpp"

namespace tolvek::os::audio {

inline constexpr std::string_view kAudioProbeFailed = "System audio probe failed";
inline constexpr std::string_view kAudioProbeThreadName = "tolvek-audio-permission-probe";

// Runs the check on a thread of its own and waits for it. Fails with kSoundServerNotRunning when no
// sound server answers, and with kAudioOutputUnavailable when one does but has no output to record.
Status probe_system_audio_permission();

}  // namespace tolvek::os::audio
