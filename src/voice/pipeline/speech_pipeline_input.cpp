/*
 * Each function here creates a capture link, hands its sink to the demo feeder or the capture
 * thread, and returns the link's source and accept window with the sample rate.
 */
#include "voice/pipeline/speech_pipeline_input.hpp"

namespace tolvek::voice {

SpeechPipelineInput speech_pipeline_config() {
  auto [sink, source] = create_capture_link();
  auto window = sink.window;
  return SpeechPipelineInput{std::move(window), std::move(source), DemoAudioInput{std::move(sink), 0}, kDemoSampleRate};
}

Result<SpeechPipelineInput> start_system_audio_input(CaptureOptions options) {
  auto [sink, source] = create_capture_link(*options.clock);
  sink.wake_after_ns = kCaptureWakeAfterNs;
  // Copied out before the sink moves into the capture thread.
  auto window = sink.window;
  auto capture = TRY(spawn_system_audio_capture(std::move(sink), std::move(options)));
  const auto rate = capture->sample_rate();
  return SpeechPipelineInput{std::move(window), std::move(source), SystemAudioInput{std::move(capture)}, rate};
}

}  // namespace tolvek::voice
