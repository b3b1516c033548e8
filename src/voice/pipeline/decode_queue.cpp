/*
 * Holds speech segments between a producer that pushes and a consumer that pops, with one mutex
 * over the deque and its running sample count. A push either extends the segment at the back or
 * appends a new one, then signals; a pop takes the front, after which that segment can no longer
 * be extended.
 */
#include "voice/pipeline/decode_queue.hpp"

#include <algorithm>
#include <chrono>

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kMergeGapMs = 1'000;
constexpr std::uint64_t kMergeSpanMs = 8'000;
constexpr std::size_t kMergeSamples = 336'000;
constexpr std::uint64_t kSilenceCapMs = 200;
constexpr std::size_t kSamplesPerMs = 16;

// The start_ms test comes before the subtraction so that the unsigned gap cannot wrap when
// segments overlap. A gap of 1000 ms still joins, 1001 ms does not.
bool joins(const SpeechSegment& last, const SpeechSegment& next) {
  return last.source == next.source && last.stream_epoch == next.stream_epoch && next.start_ms >= last.end_ms &&
         next.start_ms - last.end_ms <= kMergeGapMs &&
         (next.end_ms > last.start_ms ? next.end_ms - last.start_ms : 0) <= kMergeSpanMs &&
         last.samples.size() + next.samples.size() <= kMergeSamples;
}

}  // namespace

Status DecodeQueue::push(SpeechSegment segment) {
  {
    std::lock_guard lock(mutex_);
    if (queued_samples_ + segment.samples.size() > kQueuedAudioLimit) return fail(std::string(kTranscriptionOverrun));
    if (!segments_.empty() && joins(segments_.back(), segment)) {
      SpeechSegment& last = segments_.back();
      // The pause is shortened to at most 200 ms: a 700 ms gap adds 200 * 16 = 3200 zero samples,
      // a 50 ms gap adds 800.
      const std::size_t silence = std::min(segment.start_ms - last.end_ms, kSilenceCapMs) * kSamplesPerMs;
      last.samples.insert(last.samples.end(), silence, 0.0f);
      last.samples.insert(last.samples.end(), segment.samples.begin(), segment.samples.end());
      last.end_ms = segment.end_ms;
      last.pieces += segment.pieces;
      queued_samples_ += silence + segment.samples.size();
    } else {
      queued_samples_ += segment.samples.size();
      segments_.push_back(std::move(segment));
    }
  }
  pushed_.notify_one();
  return {};
}

std::optional<SpeechSegment> DecodeQueue::pop(const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Tested before the deque, so a stop leaves queued segments where they are.
    if (stop.load()) return std::nullopt;
    if (!segments_.empty()) {
      SpeechSegment front = std::move(segments_.front());
      segments_.pop_front();
      queued_samples_ -= front.samples.size();
      return front;
    }
    // Timed because push signals only new segments: the loop must come round to look at stop as
    // well.
    pushed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

std::size_t DecodeQueue::segments() const {
  std::lock_guard lock(mutex_);
  return segments_.size();
}

std::size_t DecodeQueue::samples() const {
  std::lock_guard lock(mutex_);
  return queued_samples_;
}

}  // namespace tolvek::voice
