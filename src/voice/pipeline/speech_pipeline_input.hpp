#pragma once
// The source of captured audio a Listen session's speech pipeline reads: the computer's output
// through the capture thread, or the demo's recording fed in at 16 kHz; both through a capture link.

#include <cstdint>
#include <memory>
#include <variant>

#include "base/result.hpp"
#include "voice/pipeline/capture_link.hpp"
#include "voice/pipeline/system_audio_capture.hpp"

namespace tolvek::voice {

inline constexpr std::uint32_t kDemoSampleRate = 16000;

struct DemoAudioInput {
  CaptureSink sink;
  std::uint64_t fed = 0;
};

struct SystemAudioInput {
  std::unique_ptr<SystemAudioCapture> capture;
};

struct SpeechPipelineInput {
  std::shared_ptr<AcceptWindow> accept_window;
  CaptureSource source;
  std::variant<DemoAudioInput, SystemAudioInput> audio_input;
  std::uint32_t sample_rate = 0;
};

// For the demo: a fresh link whose sink stays here for the feeder. Cannot fail.
SpeechPipelineInput speech_pipeline_config();

// Starts the capture thread on a fresh link and waits for it to report its start; a capture that
// cannot start gives exactly its own text. Blocks: run it on the blocking pool.
Result<SpeechPipelineInput> start_system_audio_input(CaptureOptions options = {});

}  // namespace tolvek::voice
