/*
 * Works out how much each channel counts in a mono mix and applies those weights to float frames.
 * A channel mask is first turned into one position per channel, so masks and explicit channel maps
 * share the same weighting rule. The weights are computed once for a layout and then passed to
 * each conversion, which keeps no state between calls.
 */
#include "os/audio/downmix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvek::os::audio {

Status check_loopback_format(std::uint32_t sample_rate, std::uint32_t channels) {
  if (sample_rate < 8000 || sample_rate > 192000 || channels == 0) return fail(std::string(kUnsupportedAudioFormat));
  return {};
}

std::uint32_t default_channel_mask(std::uint32_t channels) {
  // 18 channels give 0x3FFFF, the last mask made only of named positions; 2 channels give 0x3. The
  // limit also keeps the shift below the width of the type.
  if (channels >= 19) return 0;
  return channels == 0 ? 0 : (std::uint32_t{1} << channels) - 1;
}

std::vector<float> downmix_weights(std::uint16_t channels, std::uint32_t mask) {
  std::vector<std::uint32_t> positions(channels, kSpeakerNone);
  std::size_t next = 0;
  // Mask 0x33 with four channels gives front left, front right, back left and back right, in that
  // order. Spare bits are ignored.
  for (std::uint32_t bit = 0; bit < 32 && next < positions.size(); ++bit) {
    if (mask & (std::uint32_t{1} << bit)) positions[next++] = std::uint32_t{1} << bit;
  }
  return downmix_weights_for_positions(positions);
}

std::vector<float> downmix_weights_for_positions(std::span<const std::uint32_t> positions) {
  const std::size_t n = positions.size();
  if (n == 0) return {};
  // A single channel passes unchanged whatever its position, even low frequency.
  if (n == 1) return {1.0f};
  std::vector<float> weights(n, 0.0f);
  const auto m = static_cast<std::size_t>(
      std::count_if(positions.begin(), positions.end(), [](auto p) { return p == kFrontLeft || p == kFrontRight; }));
  const bool has_centre = std::find(positions.begin(), positions.end(), kFrontCenter) != positions.end();
  // With any front left, right or centre channel present, all others keep weight 0. Six channels
  // with mask 0x3F get 0.5, 0.5, 0.707, 0, 0, 0; these add up to more than 1, so the mix can
  // exceed full scale.
  if (m > 0 || has_centre) {
    for (std::size_t k = 0; k < n; ++k) {
      if (positions[k] == kFrontLeft || positions[k] == kFrontRight) weights[k] = 1.0f / static_cast<float>(m);
      else if (positions[k] == kFrontCenter) weights[k] = m > 0 ? 0.70710677f : 1.0f;
    }
    return weights;
  }
  // Without front channels, all but the low-frequency ones share equally, those without a position
  // included. If only low-frequency channels exist, r is 0 but is never divided by.
  const auto r = static_cast<std::size_t>(
      std::count_if(positions.begin(), positions.end(), [](auto p) { return p != kLowFrequency; }));
  for (std::size_t k = 0; k < n; ++k) {
    if (positions[k] != kLowFrequency) weights[k] = 1.0f / static_cast<float>(r);
  }
  return weights;
}

base::Bytes downmix_to_pcm16(const void* samples, std::size_t frames, std::uint16_t channels,
                             std::span<const float> weights) {
  base::Bytes out(frames * 2);
  downmix_to_pcm16_into(samples, frames, channels, weights, out);
  return out;
}

void downmix_to_pcm16_into(const void* samples, std::size_t frames, std::uint16_t channels,
                           std::span<const float> weights, std::span<std::uint8_t> out) {
  const auto* bytes = static_cast<const unsigned char*>(samples);
  // Channels without a weight are left out of the sum, yet the frame step below still counts every
  // channel.
  const std::size_t used = std::min<std::size_t>(channels, weights.size());
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    const unsigned char* frame = bytes + f * channels * sizeof(float);
    for (std::size_t k = 0; k < used; ++k) {
      float sample;
      std::memcpy(&sample, frame + k * sizeof(float), sizeof(float));
      sum += sample * weights[k];
    }
    std::int16_t value = 0;
    // Clamping would let a NaN through, and converting it to an integer is undefined, so such a
    // frame becomes silence.
    if (!std::isnan(sum)) {
      const float clamped = std::clamp(sum, -1.0f, 1.0f);
      // The two scales reach both ends of the range without overflow: -1 gives -32768 and 1 gives
      // 32767.
      const float scaled = clamped < 0.0f ? clamped * 32768.0f : clamped * 32767.0f;
      // Rounded half away from zero as std::round does, without its library call for every sample:
      // a float below 2^15 plus one half is exact in a double, and the conversion truncates.
      value = static_cast<std::int16_t>(static_cast<double>(scaled) + (scaled < 0.0f ? -0.5 : 0.5));
    }
    // Going through unsigned gives the two's complement bytes: -32768 becomes 0x8000, written as
    // 0x00, 0x80.
    const auto u = static_cast<std::uint16_t>(value);
    out[2 * f] = static_cast<std::uint8_t>(u & 0xFF);
    out[2 * f + 1] = static_cast<std::uint8_t>(u >> 8);
  }
}

}  // namespace tolvek::os::audio
