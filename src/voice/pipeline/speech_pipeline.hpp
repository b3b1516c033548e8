#pragma once
// The speech pipeline task of one Listen session: it starts the segmenter and decoder threads,
// shakes hands with the session once both are ready, then moves captured packets to the segmenter
// and hands transcripts and capture status changes to the session, until the session stops it, the
// capture ends or a thread fails; finally it stops and joins both threads and says how it ended.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "voice/pipeline/capture_link.hpp"
#include "voice/pipeline/segmenter.hpp"
#include "voice/pipeline/stoppable_transcription.hpp"

namespace tolvek::voice {

inline constexpr std::size_t kPipelinePackets = 1000;
inline constexpr std::size_t kWorkerEvents = 6;
inline constexpr std::size_t kSessionEvents = 32;
inline constexpr std::string_view kSegmenterThreadName = "tolvek-voice-segmenter";
inline constexpr std::string_view kDecoderThreadName = "tolvek-voice-decoder";
inline constexpr std::string_view kWorkersStoppedUnexpectedly = "Cloud transcription stopped unexpectedly";
inline constexpr std::string_view kWorkerPanicked = "Cloud transcription worker panicked";
inline constexpr std::string_view kStartupInterrupted = "Listen startup was interrupted";

// What the pipeline tells the Listen session.
struct PipelineReady {
  // The session answers success once it can take transcripts, or the text that aborts the start.
  runtime::OneShotSender<Status> reply;
};
struct PipelineListening {};
struct PipelineCaptureStatus {
  std::optional<std::string> status;
};
using SpeechPipelineEvent = std::variant<PipelineReady, PipelineListening, WorkerTranscribed, PipelineCaptureStatus>;

struct SpeechPipelineInputs {
  Transcriber transcriber;
  std::string model_path;
  CaptureSource capture;
  runtime::Sender<SpeechPipelineEvent> session_events;
  std::shared_ptr<SpeechProgress> progress;
  // True, or its publisher gone, means stop.
  runtime::WatchReceiver<bool> stop_signal;
  std::uint32_t sample_rate = 0;
  // The runtime's worker pool (for the transcription requests) and blocking pool (for the joins).
  runtime::Executor workers;
  runtime::Executor blocking;
  // How the segmenter makes its detector; empty: from `model_path`.
  std::function<Result<SpeechDetector>()> load_detector;
};

// Runs until it ends by itself: success for a clean end, else the error text. Destroying it before
// it ended lets the threads go: the segmenter ends with its input, the decoder with the stop flag,
// which stays registered for the exit path to set.
boost::asio::awaitable<Status> run_speech_pipeline_with(SpeechPipelineInputs inputs);

}  // namespace tolvek::voice
