#pragma once
// Capture timestamps that run on the sample count from an anchor, like an audio engine's position.
// The sound server's latency reports, which jitter by tens of ms on a busy machine, only steer the
// count slowly; a report far ahead of it (audio the server dropped) sets a new anchor, and nothing
// moves a timestamp back by more than one steering step, so packets never overlap in time.

#include <cstddef>
#include <cstdint>

namespace tolvek::os::audio {

inline constexpr std::uint64_t kSampleClockResyncNs = 50'000'000;
inline constexpr std::int64_t kSampleClockMaxSteerNs = 2'000'000;

class SampleClock {
 public:
  // The first sample's instant of a buffer of `frames` frames at `rate` whose first sample the
  // server's report places at `measured`.
  std::uint64_t stamp(std::uint64_t measured, std::size_t frames, std::uint32_t rate);
  // A new stream: the next report sets the anchor.
  void reset() { anchored_ = false; }

 private:
  bool anchored_ = false;
  std::uint64_t anchor_ns_ = 0;
  std::uint64_t anchor_frames_ = 0;
};

}  // namespace tolvek::os::audio
