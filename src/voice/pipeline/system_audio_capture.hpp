#pragma once
// The capture thread of Listen: records what the computer plays, turns it into 16-bit mono packets
// stamped on the monotonic clock and hands them to the capture link. It rides out device changes
// (a new default output, the output removed, the sound server restarted) by reopening with a short
// back-off, gives up after a bounded outage, and ends when the system goes to sleep.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "os/audio/loopback_device.hpp"
#include "voice/pipeline/capture_link.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kCaptureThreadName = "tolvek-system-audio";
inline constexpr std::string_view kCaptureInterrupted = "AUDIO_CAPTURE_INTERRUPTED";
inline constexpr std::string_view kSystemSleep = "LISTEN_SYSTEM_SLEEP";
inline constexpr std::string_view kCaptureStoppedDuringStartup = "Audio capture stopped during startup";
inline constexpr std::string_view kWaitingForDevice = "Audio paused; waiting for the audio device";

inline constexpr std::uint64_t kInterruptionsTolerated = 8;
inline constexpr std::chrono::milliseconds kReopenGrace{10'000};

struct CaptureOptions {
  os::audio::LoopbackDeviceFactory device;  // empty: the sound server's default output
  const base::MonotonicClock* clock = &base::system_monotonic_clock();
};

// The running capture. Dropping it stops the thread and waits for it.
class SystemAudioCapture {
 public:
  SystemAudioCapture(std::shared_ptr<os::audio::WakeEvent> stop, std::thread thread, std::uint32_t sample_rate);
  ~SystemAudioCapture();
  SystemAudioCapture(const SystemAudioCapture&) = delete;
  SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

  // Of the output's format at start.
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  std::shared_ptr<os::audio::WakeEvent> stop_;
  std::thread thread_;
  std::uint32_t sample_rate_;
};

// Starts the thread and waits until it has opened the recording or failed (the failure's text).
// Blocks: run it on the blocking pool.
Result<std::unique_ptr<SystemAudioCapture>> spawn_system_audio_capture(CaptureSink sink, CaptureOptions options = {});

}  // namespace tolvek::voice
