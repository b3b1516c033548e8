#pragma once
// The recording of what the computer plays, from the sound server (PulseAudio, or PipeWire through
// its pulse server): the monitor source of the default sink, in 32-bit floats at the sink's own rate
// and channel map, mixed down to 16-bit mono. The stream is pinned to its sink, so a sink that goes
// away or stops being the default fails or wakes the capture rather than moving it quietly.

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "os/audio/loopback_device.hpp"

namespace tolvek::os::audio {

// Linux capture failures begin with texts the Listen failure classifier already knows.
inline constexpr std::string_view kCouldNotStartCapture = "Could not start system audio capture";
inline constexpr std::string_view kCouldNotObserveOutput = "Could not observe the sound output";

struct PulseLoopbackOptions {
  // Listens for the system's sleep announcements (a device that sees one reports suspended()).
  bool watch_sleep = true;
  // Told once per device when the sleep announcements cannot be heard (no system bus).
  std::function<void(std::string_view reason)> on_no_sleep_watch;
  // When no sound server answers, open() fails with kSoundServerNotRunning rather than
  // kAudioOutputUnavailable: the probe and Listen's start tell the user which of the two to remedy.
  bool name_absent_server = false;
};

Result<std::unique_ptr<LoopbackDevice>> open_pulse_loopback_device(std::shared_ptr<WakeEvent> stop,
                                                                   PulseLoopbackOptions options = {});

LoopbackDeviceFactory pulse_loopback_factory(PulseLoopbackOptions options = {});

}  // namespace tolvek::os::audio
