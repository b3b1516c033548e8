#pragma once
// Framing: captured packets (16-bit mono at the device rate) become 10 ms frames of 16 kHz float
// audio for voice-activity detection, each stamped with the capture time of its first sample.
// Short timestamp gaps are filled with silence; a jump throws the pending audio away and marks the
// next frame as a discontinuity.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "voice/pipeline/capture_link.hpp"
#include "voice/pipeline/resample.hpp"

namespace tolvek::voice {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;
inline constexpr std::size_t kFrameSamples = 160;  // 10 ms at 16 kHz

struct AudioFrame {
  std::array<float, kFrameSamples> samples{};
  std::uint64_t start_ns = 0;
  AudioSource source = AudioSource::system;
  bool discontinuity = false;
};

struct FrameStream {
  std::optional<std::uint64_t> next_timestamp_ns;
  Resampler resampler;
  std::deque<float> pending;  // 16 kHz samples not yet framed, fewer than a frame between calls
  std::uint64_t pending_start_ns = 0;
  std::uint32_t sample_rate = 0;
  bool discontinuity = false;
};

struct FrameAssembler {
  std::optional<std::uint64_t> stream_id;
  std::optional<FrameStream> stream;
};

// The frames the packet completes (possibly none), or why the packet cannot be framed.
Result<std::vector<AudioFrame>> assemble_audio_frames(FrameAssembler& assembler, const CapturedPacket& packet);

}  // namespace tolvek::voice
