#pragma once
// A speech segment as the file the transcription service takes: a 44-byte RIFF/WAVE header (PCM,
// mono, 16 kHz, 16 bits) and the samples as little-endian 16-bit integers.

#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::voice {

inline constexpr std::size_t kWavHeaderBytes = 44;

// Each sample is clamped to -1..1 and scaled by 32767, truncated toward zero (NaN becomes 0). Fails
// when the audio is too long for the format's 32-bit sizes.
Result<base::Bytes> encode_wav(std::span<const float> samples);

}  // namespace tolvek::voice
