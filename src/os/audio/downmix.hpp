#pragma once
// Mixing the channels of the sound output down to one: a weight per channel from its speaker
// position, and the conversion of interleaved 32-bit float frames to 16-bit mono samples.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::os::audio {

// The classifier of Listen failures matches this text, so it stays as it is on every system.
inline constexpr std::string_view kUnsupportedAudioFormat = "Unsupported Windows audio format";

// Speaker-position bits of a channel mask (the usual multichannel layout masks).
enum SpeakerBit : std::uint32_t {
  kSpeakerNone = 0,
  kFrontLeft = 0x1,
  kFrontRight = 0x2,
  kFrontCenter = 0x4,
  kLowFrequency = 0x8,
  kBackLeft = 0x10,
  kBackRight = 0x20,
  kFrontLeftOfCenter = 0x40,
  kFrontRightOfCenter = 0x80,
  kBackCenter = 0x100,
  kSideLeft = 0x200,
  kSideRight = 0x400,
  kTopCenter = 0x800,
  kTopFrontLeft = 0x1000,
  kTopFrontCenter = 0x2000,
  kTopFrontRight = 0x4000,
  kTopBackLeft = 0x8000,
  kTopBackCenter = 0x10000,
  kTopBackRight = 0x20000,
};

// Rates from 8 000 to 192 000 Hz and at least one channel are recorded; anything else is refused with
// kUnsupportedAudioFormat.
Status check_loopback_format(std::uint32_t sample_rate, std::uint32_t channels);

// The mask a format without one of its own gets: the lowest `channels` bits for fewer than 19
// channels, none for more.
std::uint32_t default_channel_mask(std::uint32_t channels);

// One weight per channel, channel j taking the j-th set bit of the mask (channels beyond the mask's
// bits have no position).
std::vector<float> downmix_weights(std::uint16_t channels, std::uint32_t mask);

// The same rule for channels whose positions are known one by one (a sound server's channel map can
// list them in any order); kSpeakerNone for a channel without a position.
std::vector<float> downmix_weights_for_positions(std::span<const std::uint32_t> positions);

// `frames` frames of `channels` interleaved 32-bit floats (native byte order; `samples` need not be
// aligned) to one 16-bit little-endian sample per frame.
base::Bytes downmix_to_pcm16(const void* samples, std::size_t frames, std::uint16_t channels,
                             std::span<const float> weights);
// The same into `out`, which holds at least 2 × `frames` bytes: a recording's fragments mixed down
// one after another into one packet.
void downmix_to_pcm16_into(const void* samples, std::size_t frames, std::uint16_t channels,
                           std::span<const float> weights, std::span<std::uint8_t> out);

}  // namespace tolvek::os::audio
