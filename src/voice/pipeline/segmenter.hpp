#pragma once
// The segmenter thread of a running Listen: it frames the captured packets, runs voice-activity
// detection on every frame, cuts each utterance out of a rolling history of the audio with 240 ms
// on both sides, stamps it with capture-clock times and queues it for the decoder. It publishes
// whether speech is going on and how far segments have been queued, and tells the pipeline task
// that it is ready or why it failed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "voice/pipeline/capture_link.hpp"
#include "voice/pipeline/decode_queue.hpp"
#include "voice/pipeline/speech_workers.hpp"
#include "voice/pipeline/vad.hpp"

namespace tolvek::voice {

// What the segmenter and decoder threads tell the pipeline task.
struct WorkerReady {};
struct WorkerTranscribed {
  std::string text;
  std::uint64_t requested_at = 0;  // monotonic instant just before the first transcription attempt
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  AudioSource source = AudioSource::system;
};
struct WorkerFailed {
  std::string message;
};
struct WorkerFinished {};
using SpeechWorkerEvent = std::variant<WorkerReady, WorkerTranscribed, WorkerFailed, WorkerFinished>;

// Shared by the Listen session, the segmenter and the decoder.
struct SpeechProgress {
  std::atomic<std::uint64_t> queued_through_ms{0};
  std::atomic<std::uint64_t> transcribed_through_ms{0};
  std::atomic<bool> speech_active{false};
  runtime::Notify changed;
};

struct SegmenterInputs {
  std::string model_path;
  runtime::Receiver<CapturedPacket> packets;
  std::shared_ptr<DecodeQueue> queue;
  runtime::Sender<SpeechWorkerEvent> events;
  std::shared_ptr<SpeechProgress> progress;
  SpeechStopFlag stop;
  // How the detector is made; empty: from `model_path` on one thread.
  std::function<Result<SpeechDetector>()> load_detector;
};

inline constexpr std::uint64_t kSegmentMargin = 3'840;     // samples: 240 ms
inline constexpr std::uint64_t kHistoryLimit = 720'000;    // samples: 45 s

// The thread body; it reports only through the event channel, the queue and the progress.
void run_voice_segmenter(SegmenterInputs inputs);

// Starts the thread under `name`; fails with the system's reason.
Result<WorkerThread> spawn_voice_segmenter_thread(const std::string& name, SegmenterInputs inputs);

}  // namespace tolvek::voice
