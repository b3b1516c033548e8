/*
 * Builds a complete WAV file in memory: the size check comes first, then the header fields in
 * their fixed order, then the samples. The put helpers append byte by byte, low byte first, so the
 * result does not depend on the machine's byte order.
 */
#include "voice/pipeline/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "voice/pipeline/framing.hpp"

namespace tolvek::voice {
namespace {

void put_u32(base::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(base::Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The array holds four letters and the terminating null, which is not written.
void put_tag(base::Bytes& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

std::int16_t clamped_pcm16(float sample) {
  // std::clamp passes NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

Result<base::Bytes> encode_wav(std::span<const float> samples) {
  // The RIFF size field counts everything after its own first 8 bytes, so the data must leave room
  // for 36 header bytes in 32 bits.
  constexpr std::uint64_t kLargestData = std::numeric_limits<std::uint32_t>::max() - (kWavHeaderBytes - 8);
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
  if (data_bytes > kLargestData)
    return fail("The speech segment is too long for a WAV file (" + std::to_string(samples.size()) + " samples)");
  base::Bytes out;
  out.reserve(kWavHeaderBytes + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, static_cast<std::uint32_t>(data_bytes + kWavHeaderBytes - 8));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kSpeechSampleRate);
  put_u32(out, kSpeechSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  for (float sample : samples) put_u16(out, static_cast<std::uint16_t>(clamped_pcm16(sample)));
  return out;
}

}  // namespace tolvek::voice
