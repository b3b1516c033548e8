/*
 * Turns captured PCM packets into fixed-size frames of float samples at the speech rate. Each
 * packet is checked, decoded, compared with the timestamp the previous one led to expect,
 * resampled and appended to the stream's pending samples, from which whole frames are cut. What is
 * left over stays in the assembler for the next packet, so packets must come in capture order
 * through the same assembler.
 */
#include "voice/pipeline/framing.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tolvek::voice {
namespace {

constexpr std::int64_t kShortGapNs = 10'000'000;
constexpr std::int64_t kLongGapNs = 500'000'000;
// One sample at 16 kHz: 1,000,000,000 / 16,000.
constexpr std::int64_t kNsPerSpeechSample = 62'500;

FrameStream new_stream(const CapturedPacket& packet) {
  FrameStream stream;
  stream.resampler = new_resampler(packet.sample_rate, kSpeechSampleRate);
  stream.pending_start_ns = packet.timestamp_ns;
  stream.sample_rate = packet.sample_rate;
  return stream;
}

}  // namespace

Result<std::vector<AudioFrame>> assemble_audio_frames(FrameAssembler& assembler, const CapturedPacket& packet) {
  if (packet.source != AudioSource::system) return fail("UNEXPECTED_AUDIO_SOURCE");
  if (packet.sample_rate < 8000 || packet.sample_rate > 192000) {
    return fail(fmt::format("Unsupported audio sample rate: {} Hz", packet.sample_rate));
  }
  // A new stream id replaces the whole stream, so leftover samples and resampler state from the
  // old device stream never mix with the new one.
  if (assembler.stream_id != packet.stream_id) {
    assembler.stream_id = packet.stream_id;
    assembler.stream = new_stream(packet);
  } else if (!assembler.stream) {
    assembler.stream = new_stream(packet);
  }
  FrameStream& stream = *assembler.stream;
  if (packet.sample_rate != stream.sample_rate) return fail("Audio format changed without restarting capture");
  if (packet.pcm.size() % 2 != 0) return fail("System audio returned an incomplete PCM sample");

  const std::size_t n = packet.pcm.size() / 2;
  std::vector<float> decoded(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(packet.pcm[2 * i]) |
                                                  static_cast<std::uint16_t>(packet.pcm[2 * i + 1]) << 8);
    // The factor is 1/32768, which maps -32768 to -1.0 and keeps 32767 just below 1.0.
    decoded[i] = static_cast<float>(sample) * 3.0517578125e-05f;
  }

  if (stream.next_timestamp_ns) {
    // Both are 64-bit unsigned: the difference fits a 128-bit signed value whatever they hold.
    const __int128 gap = static_cast<__int128>(packet.timestamp_ns) - static_cast<__int128>(*stream.next_timestamp_ns);
    // A short gap is filled with silence to keep the timeline: 20 ms adds 20,000,000 / 62,500 =
    // 320 zeros. Differences of up to 10 ms either way are ignored as jitter.
    if (gap > kShortGapNs && gap <= kLongGapNs) {
      stream.pending.insert(stream.pending.end(), static_cast<std::size_t>(gap / kNsPerSpeechSample), 0.0f);
    } else if (gap > kShortGapNs || gap < -kShortGapNs) {
      // A longer gap, or a packet more than 10 ms early, breaks the stream: the old samples cannot
      // be continued, so they go together with the resampler's state.
      stream.discontinuity = true;
      stream.resampler = new_resampler(stream.sample_rate, kSpeechSampleRate);
      stream.pending.clear();
    }
  }
  stream.next_timestamp_ns =
      packet.timestamp_ns + static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * 1'000'000'000u / stream.sample_rate);
  // The start is worked out afresh from each packet's timestamp, so ignored jitter does not add
  // up. With 80 samples (5 ms) pending and a packet at 1000 ms, the next frame starts at 995 ms.
  const std::uint64_t pending_ns = static_cast<std::uint64_t>(stream.pending.size()) * 1'000'000'000u / kSpeechSampleRate;
  stream.pending_start_ns = packet.timestamp_ns > pending_ns ? packet.timestamp_ns - pending_ns : 0;

  const std::vector<float> resampled = resample_samples(stream.resampler, decoded);
  stream.pending.insert(stream.pending.end(), resampled.begin(), resampled.end());

  std::vector<AudioFrame> frames;
  frames.reserve(stream.pending.size() / kFrameSamples);
  while (stream.pending.size() >= kFrameSamples) {
    AudioFrame& frame = frames.emplace_back();
    std::copy_n(stream.pending.begin(), kFrameSamples, frame.samples.begin());
    stream.pending.erase(stream.pending.begin(), stream.pending.begin() + kFrameSamples);
    frame.start_ns = stream.pending_start_ns;
    frame.source = AudioSource::system;
    frame.discontinuity = stream.discontinuity;
    // Only the first frame after a break carries the mark; if this packet fills no frame, the mark
    // waits for a later one.
    stream.discontinuity = false;
    stream.pending_start_ns += 10'000'000;
  }
  return frames;
}

}  // namespace tolvek::voice
