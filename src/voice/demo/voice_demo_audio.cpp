/*
 * Turns a WAV recording into 16-bit samples at the speech rate with silence after them, and can
 * read the header alone for playback. Decoding goes in order: the parser finds the format and the
 * sample data, the collector checks the demo limits and converts to floats, the resampler changes
 * the rate, and the samples are written out as bytes. The parser accepts more formats than the
 * collector, so a header that reads well may still be refused for decoding. Refusals made here
 * share one error code.
 */
#include "voice/demo/voice_demo_audio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "base/base64.hpp"
#include "voice/pipeline/framing.hpp"
#include "voice/pipeline/resample.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kExtensible = 0xFFFE;
// The 14 bytes that follow the format code in the sub-format GUID of WAVE_FORMAT_EXTENSIBLE.
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::unexpected<std::string> invalid() { return fail(std::string(kInvalidDemoAudio)); }

// Neither this reader nor the 32-bit one checks bounds; the caller makes sure that the bytes
// exist. The low byte comes first.
std::uint16_t u16_at(base::ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(base::ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool tag_at(base::ByteView b, std::size_t at, const char (&tag)[5]) { return std::memcmp(b.data() + at, tag, 4) == 0; }

// The "fmt " chunk's body (`size` bytes at `at`, inside the file).
Status read_format(base::ByteView wav, std::size_t at, std::size_t size, DemoWavHeader& header) {
  if (size < 16) return invalid();
  header.format_tag = u16_at(wav, at);
  header.channels = u16_at(wav, at + 2);
  header.sample_rate = u32_at(wav, at + 4);
  const std::uint16_t block_align = u16_at(wav, at + 12);
  header.bits_per_sample = u16_at(wav, at + 14);
  if (header.format_tag == kExtensible) {
    if (size < 40 || u16_at(wav, at + 16) < 22) return invalid();
    // In the extensible form the real format code is the first two bytes of the GUID. It replaces
    // the tag, so that later checks treat such a file like an ordinary one.
    header.format_tag = u16_at(wav, at + 24);
    if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), wav.begin() + static_cast<std::ptrdiff_t>(at + 26)))
      return invalid();
  }
  if (header.channels == 0 || header.bits_per_sample == 0 || header.sample_rate == 0) return invalid();
  // Bits are rounded up to whole bytes: 12-bit mono takes 2 bytes a frame, 24-bit stereo takes 6.
  const std::uint32_t frame_bytes = header.channels * ((header.bits_per_sample + 7u) / 8u);
  if (block_align != frame_bytes) return invalid();
  return {};
}

std::int16_t scaled_pcm16(float value) {
  // The clamp would let NaN through, and converting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  // 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would give 32768, one more than fits, and
  // is held at 32767.
  const double scaled = std::clamp(static_cast<double>(value) * 32768.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(scaled);  // towards zero
}

}  // namespace

Result<base::Bytes> decode_demo_base64(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return invalid();
  return std::move(*bytes);
}

Result<DemoWavHeader> read_demo_wav_header(base::ByteView wav) {
  if (wav.size() < 12 || !tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return invalid();
  // Chunks past the RIFF chunk's own end are not part of the file; a RIFF size beyond the bytes at
  // hand is a truncated file, which the data chunk's own size shows.
  const std::uint64_t riff_end = 8 + static_cast<std::uint64_t>(u32_at(wav, 4));
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(wav.size(), riff_end));
  DemoWavHeader header;
  bool have_format = false;
  std::size_t at = 12;
  while (end - at >= 8) {
    const std::size_t size = u32_at(wav, at + 4);
    const std::size_t body = at + 8;
    if (size > end - body) return invalid();
    if (tag_at(wav, at, "fmt ")) {
      if (have_format) return invalid();
      TRY(read_format(wav, body, size, header));
      have_format = true;
    } else if (tag_at(wav, at, "data")) {
      if (!have_format) return invalid();
      // The format was read first, with no zero among its fields, so this cannot be a division by
      // zero. A data size that ends inside a frame is refused.
      const std::size_t frame_bytes = header.channels * ((header.bits_per_sample + 7u) / 8u);
      if (size % frame_bytes != 0) return invalid();
      header.data_offset = body;
      header.data_bytes = size;
      return header;
    }
    // Chunk bodies are padded to an even length.
    const std::size_t next = size + (size & 1);
    if (next > end - body) break;
    at = body + next;
  }
  return invalid();
}

// The factor is 1/32768, the inverse of the scale in scaled_pcm16: -32768 gives -1.0 and 16384
// gives 0.5.
float demo_wav_sample_to_f32(std::int16_t sample) { return static_cast<float>(sample) * 0.000030517578125f; }

std::uint64_t demo_duration_ms(const DemoWavHeader& header) {
  if (header.channels == 0 || header.sample_rate == 0) return 0;
  // Samples become frames first, and the multiplication comes before the last division to keep the
  // milliseconds: 24000 mono samples at 16000 Hz give 1500. The result is rounded down.
  return header.total_samples() / header.channels * 1000 / header.sample_rate;
}

Result<std::vector<float>> collect_demo_samples(base::ByteView wav, const DemoWavHeader& header) {
  if (header.format_tag != kPcm || header.channels != 1 || header.bits_per_sample != 16 ||
      header.sample_rate < kDemoLowestRate || header.sample_rate > kDemoHighestRate)
    return invalid();
  // The header is a separate argument and need not match these bytes, so its range is checked
  // again. Comparing with the remainder avoids a sum that could wrap.
  if (header.data_offset > wav.size() || header.data_bytes > wav.size() - header.data_offset) return invalid();
  const std::uint64_t count = header.total_samples();
  // An empty recording needs its own test, as its duration of 0 would pass the limit.
  if (count == 0 || demo_duration_ms(header) > kDemoAudioLongestMs) return invalid();
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = header.data_offset + 2 * i;
    samples.push_back(demo_wav_sample_to_f32(static_cast<std::int16_t>(u16_at(wav, at))));
  }
  return samples;
}

Result<base::Bytes> decode_demo_audio(base::ByteView wav) {
  const DemoWavHeader header = TRY(read_demo_wav_header(wav));
  const std::vector<float> samples = TRY(collect_demo_samples(wav, header));
  Resampler resampler = new_resampler(header.sample_rate, kSpeechSampleRate);
  std::vector<float> resampled = resample_samples(resampler, samples);
  // Draws out what the resampler still holds after the last input; it must follow the main batch
  // and be appended behind it, or the end of the recording is lost.
  const std::vector<float> tail = resample_into(resampler, true);
  resampled.insert(resampled.end(), tail.begin(), tail.end());
  base::Bytes out;
  out.reserve(2 * resampled.size() + kDemoTrailingSilenceBytes);
  for (float value : resampled) {
    // The unsigned form keeps the bit pattern for splitting into bytes: -2 becomes 0xFFFE and is
    // written as FE, then FF.
    const auto bits = static_cast<std::uint16_t>(scaled_pcm16(value));
    out.push_back(static_cast<std::uint8_t>(bits & 0xff));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  // Zero bytes are samples of value zero; the constant counts bytes, not samples.
  out.insert(out.end(), kDemoTrailingSilenceBytes, 0);
  return out;
}

Result<DemoWavHeader> demo_playback_header(std::string_view audio_base64) {
  const base::Bytes wav = TRY(decode_demo_base64(audio_base64));
  // The collector's limits are not applied here, so a stereo file passes. The data offset refers
  // to the decoded bytes, which are gone once this returns.
  return read_demo_wav_header(wav);
}

}  // namespace tolvek::voice
