/*
 * Predicts each buffer's start from the frames counted since an anchor, then nudges that anchor by
 * a small share of the measured error, or replaces it when the report runs far ahead.
 */
#include "os/audio/sample_clock.hpp"

#include <algorithm>

namespace tolvek::os::audio {
namespace {
constexpr std::int64_t kSteerDivisor = 64;
}

std::uint64_t SampleClock::stamp(std::uint64_t measured, std::size_t frames, std::uint32_t rate) {
  if (rate == 0) return measured;
  std::uint64_t predicted = measured;
  if (anchored_) {
    predicted = anchor_ns_ + static_cast<std::uint64_t>(static_cast<unsigned __int128>(anchor_frames_) * 1'000'000'000ULL / rate);
    const auto off = static_cast<std::int64_t>(measured - predicted);
    if (off > static_cast<std::int64_t>(kSampleClockResyncNs)) {
      predicted = measured;
      anchored_ = false;
    } else {
      // Shifts later stamps, not this one: a report 6.4 ms ahead moves the anchor by 0.1 ms.
      anchor_ns_ += static_cast<std::uint64_t>(
          std::clamp<std::int64_t>(off / kSteerDivisor, -kSampleClockMaxSteerNs, kSampleClockMaxSteerNs));
    }
  }
  if (!anchored_) {
    anchored_ = true;
    anchor_ns_ = measured;
    anchor_frames_ = 0;
  }
  anchor_frames_ += frames;
  return predicted;
}

}  // namespace tolvek::os::audio
