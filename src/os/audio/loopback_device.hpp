#pragma once
// What the system-audio capture thread needs of the sound output: open a recording of what the
// default output plays, wait for data or a wake-up, read the data as 16-bit mono buffers stamped on
// the monotonic clock, close again. The sound server's implementation is in pulse_loopback.hpp; tests
// drive the capture thread with scripted ones.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "os/audio/wake_event.hpp"

namespace tolvek::os::audio {

// No default output, or no sound server at all: nothing plays, so there is nothing to record. The
// capture's reconnect logic tells exactly this text apart from every other failure.
inline constexpr std::string_view kAudioOutputUnavailable = "AUDIO_OUTPUT_UNAVAILABLE";
// No sound server (PulseAudio, or PipeWire's pulse server) answers: no settings program can help
// until one runs, so the page says that rather than sending the user to the sound settings.
inline constexpr std::string_view kSoundServerNotRunning = "SOUND_SERVER_NOT_RUNNING";

struct OpenedLoopback {
  std::string endpoint_id;  // the output's name
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct CapturedBuffer {
  base::Bytes pcm;                 // 16-bit little-endian mono
  std::uint64_t timestamp_ns = 0;  // monotonic-clock instant of the first sample
};

enum class LoopbackWake { stop, device_changed, data, timeout };

struct DrainOutcome {
  std::size_t delivered = 0;
  bool failed = false;  // the stream broke (a removed output, a server gone, an engine error)
};

class LoopbackDevice {
 public:
  virtual ~LoopbackDevice() = default;

  // Opens the recording of the current default output (closing one still open first).
  virtual Result<OpenedLoopback> open() = 0;
  // Stops and releases the recording; marks the device interrupted until the next successful open.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Waits for the stop event, a device change, data of the open recording (or its failure), or the
  // time-out (none: none). When several are due the first of that order is answered. An error is a
  // failure of the wait itself.
  virtual Result<LoopbackWake> wait(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Hands every buffer ready now to `deliver`, in order.
  virtual DrainOutcome drain(const std::function<void(CapturedBuffer)>& deliver) = 0;
  // Whether the system has announced that it goes to sleep.
  virtual bool suspended() const = 0;
};

// Makes the device on the thread that will use it; `stop` ends its waits.
using LoopbackDeviceFactory = std::function<Result<std::unique_ptr<LoopbackDevice>>(std::shared_ptr<WakeEvent> stop)>;

}  // namespace tolvek::os::audio
