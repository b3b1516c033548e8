#pragma once
// The queue between the segmenter thread and the decoder thread: it bounds the audio waiting for
// transcription (119 s) and joins a segment to the one before it when both belong to the same
// stretch of audio, lie close together and stay short, so that a sentence with small pauses is sent
// as one request.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "voice/pipeline/capture_link.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kTranscriptionOverrun = "TRANSCRIPTION_OVERRUN";
inline constexpr std::size_t kQueuedAudioLimit = 1'904'000;  // samples at 16 kHz

struct SpeechSegment {
  std::vector<float> samples;  // 16 kHz mono, with the utterance's margins
  std::uint64_t stream_epoch = 0;
  std::uint64_t pieces = 1;
  std::uint64_t start_ms = 0;  // capture clock, margins excluded
  std::uint64_t end_ms = 0;
  AudioSource source = AudioSource::system;
};

class DecodeQueue {
 public:
  // Queues (or joins to the last segment) the segment; fails with TRANSCRIPTION_OVERRUN, dropping it,
  // when the audio waiting would exceed the limit.
  Status push(SpeechSegment segment);
  // The oldest segment; waits while there is none; nothing once `stop` is set (seen within 100 ms).
  std::optional<SpeechSegment> pop(const std::atomic<bool>& stop);
  // Segments and samples waiting now.
  std::size_t segments() const;
  std::size_t samples() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<SpeechSegment> segments_;
  std::size_t queued_samples_ = 0;
};

inline Status push_speech_segment(DecodeQueue& queue, SpeechSegment segment) { return queue.push(std::move(segment)); }
inline std::optional<SpeechSegment> pop_speech_segment(DecodeQueue& queue, const std::atomic<bool>& stop) {
  return queue.pop(stop);
}

}  // namespace tolvek::voice
