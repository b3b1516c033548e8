/*
 * Feeds hand-built 16-bit PCM packets to a FrameAssembler and checks the 160-sample (10 ms at 16
 * kHz) frames that come out, with their start times and discontinuity flags. The assembler carries
 * unfinished samples, the stream and its expected time from one call to the next, so a test of
 * continuity sends several packets through one assembler and each table case starts with a new
 * one. Tests of refusals call assemble_audio_frames directly, because frames_of counts an error as
 * a test failure.
 */
#include "voice/pipeline/framing.hpp"

#include <gtest/gtest.h>

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kT0 = 5'000'000'000;

// Samples are written low byte first: the default 16384 (0x4000) becomes 0x00, 0x40. The cast to
// unsigned keeps the bit pattern of a negative value before it is split.
CapturedPacket packet(std::size_t samples, std::uint64_t timestamp_ns, std::int16_t value = 16384,
                      std::uint32_t rate = 16000, std::uint64_t stream = 1) {
  CapturedPacket p;
  p.pcm.resize(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    p.pcm[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xff);
    p.pcm[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
  }
  p.timestamp_ns = timestamp_ns;
  p.sample_rate = rate;
  p.stream_id = stream;
  return p;
}

// An error is recorded without stopping the test and yields no frames, so callers that need frames
// must still assert the count.
std::vector<AudioFrame> frames_of(FrameAssembler& a, const CapturedPacket& p) {
  auto frames = assemble_audio_frames(a, p);
  EXPECT_TRUE(frames.has_value()) << (frames ? "" : frames.error());
  return frames ? *frames : std::vector<AudioFrame>{};
}

TEST(Framing, SpeechRatePacketsPassUnchangedAndStampEachFrame) {
  FrameAssembler a;
  const auto frames = frames_of(a, packet(480, kT0));
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].start_ns, kT0 + i * 10'000'000);
    EXPECT_FALSE(frames[i].discontinuity);
    EXPECT_EQ(frames[i].samples[0], 0.5f);  // 16384 / 32768
  }
  // Starts exactly where the first 30 ms ended; 100 samples are too few for a frame and stay
  // pending.
  EXPECT_TRUE(frames_of(a, packet(100, kT0 + 30'000'000)).empty());
  EXPECT_EQ(a.stream->pending.size(), 100u);
}

// A packet of 100 samples (6.25 ms) after the first, with its timestamp moved by `late_ns`: what is
// pending then is inserted silence followed by the 100 samples, or just the 100 after a jump.
TEST(Framing, TimestampGapsGiveSilenceOrADiscontinuity) {
  struct Case {
    std::int64_t late_ns;
    std::size_t silence;
    bool discontinuity;
  };
  // Lateness up to and including 10 ms is tolerated; one nanosecond more is filled with 160
  // samples of silence.
  for (const Case& c : {Case{5'000'000, 0, false}, Case{-5'000'000, 0, false}, Case{10'000'000, 0, false},
                        Case{10'000'001, 160, false}, Case{100'000'000, 1600, false},
                        Case{500'000'000, 8000, false}, Case{600'000'000, 0, true}, Case{-20'000'000, 0, true}}) {
    SCOPED_TRACE(c.late_ns);
    FrameAssembler a;
    ASSERT_TRUE(frames_of(a, packet(100, kT0)).empty());  // 100 pending, next expected at +6.25 ms
    // Signed arithmetic, since late_ns may be negative.
    const std::uint64_t at = static_cast<std::uint64_t>(static_cast<std::int64_t>(kT0 + 6'250'000) + c.late_ns);
    auto frames = frames_of(a, packet(300, at));
    // A jump drops the 100 pending samples.
    const std::size_t kept = c.discontinuity ? 0 : 100;
    const std::size_t total = kept + c.silence + 300;
    // Only whole frames come out: 100 + 160 + 300 = 560 samples give 3 frames and leave 80
    // pending.
    ASSERT_EQ(frames.size(), total / 160);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].discontinuity, c.discontinuity);
    // The pending samples are placed just before the new packet.
    EXPECT_EQ(frames[0].start_ns, at - (kept + c.silence) * 62'500);
    if (c.silence >= 160) {
      EXPECT_EQ(frames[0].samples[100], 0.0f);  // silence follows the kept samples
    }
    if (frames.size() > 1) {
      EXPECT_FALSE(frames[1].discontinuity);
    }
  }
}

TEST(Framing, ANewStreamStartsAfreshWithoutTheFlag) {
  FrameAssembler a;
  ASSERT_TRUE(frames_of(a, packet(100, kT0)).empty());
  // The 100 samples of stream 1 must not be joined on: 160 samples make exactly one frame, stamped
  // with this packet's own time.
  const auto frames = frames_of(a, packet(160, kT0 + 9'000'000'000, 16384, 16000, 2));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].start_ns, kT0 + 9'000'000'000);
  EXPECT_FALSE(frames[0].discontinuity);
}

TEST(Framing, DeviceRatesAreResampledTo16kHz) {
  FrameAssembler a;
  std::size_t produced = 0;
  // 480 samples at 48 kHz last 10 ms, so the timestamps follow on without a gap.
  for (int i = 0; i < 100; ++i) produced += frames_of(a, packet(480, kT0 + i * 10'000'000ull, 16384, 48000)).size();
  EXPECT_GE(produced, 99u);  // one second of audio, less the filter's delay
  EXPECT_LE(produced, 100u);
}

TEST(Framing, BadPacketsAreRefusedWithTheirReason) {
  struct Case {
    CapturedPacket packet;
    const char* error;
  };
  CapturedPacket microphone = packet(160, kT0);
  microphone.source = AudioSource::microphone;
  CapturedPacket odd = packet(160, kT0);
  odd.pcm.push_back(0);
  for (const Case& c : {Case{microphone, "UNEXPECTED_AUDIO_SOURCE"},
                        Case{packet(160, kT0, 1, 7999), "Unsupported audio sample rate: 7999 Hz"},
                        Case{packet(160, kT0, 1, 192001), "Unsupported audio sample rate: 192001 Hz"},
                        Case{odd, "System audio returned an incomplete PCM sample"}}) {
    FrameAssembler a;
    auto frames = assemble_audio_frames(a, c.packet);
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error(), c.error);
  }
  // The limits themselves are accepted.
  for (std::uint32_t rate : {8000u, 192000u}) {
    FrameAssembler a;
    EXPECT_TRUE(assemble_audio_frames(a, packet(160, kT0, 1, rate)).has_value()) << rate;
  }
  FrameAssembler a;
  ASSERT_TRUE(frames_of(a, packet(160, kT0, 1, 48000)).empty());
  // Timed at the end of the first packet (160 / 48000 s) and on the same stream, so only the rate
  // differs.
  auto changed = assemble_audio_frames(a, packet(160, kT0 + 3'333'333, 1, 44100));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), "Audio format changed without restarting capture");
}

}  // namespace
}  // namespace tolvek::voice
