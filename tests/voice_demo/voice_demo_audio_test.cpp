// The demo recording check: which WAV files are refused (every refusal is INVALID_DEMO_AUDIO), what
// an accepted one decodes to at 16 kHz, the sample conversions and the playing time.
#include "voice/demo/voice_demo_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "demo_wav.hpp"

namespace tolvek::voice {
namespace {

using test::tone;
using test::wav_file;
using test::WavShape;

base::Bytes bytes_of(const std::string& text) { return base::Bytes(text.begin(), text.end()); }

Result<base::Bytes> decode(const std::string& wav) { return decode_demo_audio(bytes_of(wav)); }

// Overwrites four bytes in little-endian order, as WAV stores its numbers. It works on its own
// copy, so the well-formed file can be reused for the next case.
std::string with_u32_at(std::string wav, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return wav;
}

TEST(DemoAudio, RefusesEveryFileThatIsNotOneChannelOf16BitIntegerPcmInRangeWithSamples) {
  const auto samples = tone(1600);
  // The header takes 44 bytes and the samples 3200. Counting from 0, the format chunk starts at
  // 12, block align is at 32, bits at 34, the data tag at 36 and the data size at 40; the cuts and
  // patches below rely on these offsets.
  const std::string good = wav_file(samples);
  std::string list_chunk = "LIST";
  test::put_u32(list_chunk, 4);
  list_chunk += "INFO";
  // Each case breaks one thing. 8000 * 60 + 8 samples at 8000 Hz last 60.001 s, just over the
  // minute. 0x00100004 at 32 sets block align to 4 and leaves bits at 16, where mono needs 2.
  // Joining bytes 4 to 11 with those from 36 on drops the format chunk.
  const struct {
    const char* what;
    std::string wav;
  } cases[] = {
      {"stereo", wav_file(samples, {.channels = 2})},
      {"8-bit", wav_file(samples, {.bits = 8})},
      {"floating point", wav_file(samples, {.bits = 32, .format = 3})},
      {"7999 Hz", wav_file(samples, {.rate = 7999})},
      {"48001 Hz", wav_file(samples, {.rate = 48001})},
      {"an empty data chunk", wav_file({})},
      {"longer than a minute", wav_file(std::vector<std::int16_t>(8000 * 60 + 8, 100), {.rate = 8000})},
      {"cut off inside the data", good.substr(0, good.size() - 100)},
      {"cut off inside the header", good.substr(0, 30)},
      {"a data size beyond the file", with_u32_at(good, 40, 0xFFFFFFF0u)},
      {"an odd data size", with_u32_at(good, 40, 3199)},
      {"no RIFF tag", "RIFX" + good.substr(4)},
      {"no WAVE tag", good.substr(0, 8) + "AVI " + good.substr(12)},
      {"a block align that lies", with_u32_at(good, 32, 0x00100004u)},
      {"no format before the data", "RIFF" + good.substr(4, 8) + good.substr(36)},
      {"no data chunk", good.substr(0, 36)},
      {"text", "this is not a recording at all"},
      {"nothing", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.wav), Result<base::Bytes>(fail(std::string(kInvalidDemoAudio)))) << c.what;
  // The same samples in a well-formed file pass, also with another chunk before the data.
  EXPECT_TRUE(decode(good));
  // The extra chunk is 12 bytes long, so the samples start at 56 instead of 44. The decoder has to
  // step over chunks and not assume a fixed header.
  EXPECT_TRUE(decode(wav_file(samples, {}, list_chunk)));
}

TEST(DemoAudio, AtSixteenKilohertzTheSamplesComeBackUnchangedFollowedByOneSecondOfSilence) {
  // Both ends of the range, zero and small values of either sign, so that clipping, rounding or a
  // lost sign would show.
  const std::vector<std::int16_t> samples = {-32768, 32767, 0, 1, -1, 12345, -23456};
  auto out = decode(wav_file(samples));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 2 * samples.size() + kDemoTrailingSilenceBytes);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Joins low and high byte as an unsigned value first; the cast to a signed type then restores
    // negative samples.
    const auto back = static_cast<std::int16_t>(static_cast<std::uint16_t>((*out)[2 * i] | ((*out)[2 * i + 1] << 8)));
    EXPECT_EQ(back, samples[i]) << i;
  }
  EXPECT_TRUE(std::all_of(out->begin() + 2 * samples.size(), out->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(DemoAudio, OtherRatesAreBroughtToSixteenKilohertz) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
    const std::size_t n = rate / 2;  // half a second
    auto out = decode(wav_file(tone(n, rate), {.rate = rate}));
    ASSERT_TRUE(out) << rate << ": " << out.error();
    // Takes off the added silence, then halves the byte count, as a sample has two bytes.
    const double samples_out = static_cast<double>(out->size() - kDemoTrailingSilenceBytes) / 2;
    // Half a second is 8000 samples at 16 kHz; the 2 % margin allows 160 samples either way for
    // the resampler.
    EXPECT_NEAR(samples_out, 8000.0, 8000.0 * 0.02) << rate;
  }
}

TEST(DemoAudio, SampleConversionAndPlayingTime) {
  EXPECT_EQ(demo_wav_sample_to_f32(-32768), -1.0f);
  // Samples are divided by 32768, so the lowest becomes exactly -1 and the highest stays just
  // under 1.
  EXPECT_EQ(demo_wav_sample_to_f32(32767), 0.999969482421875f);
  EXPECT_EQ(demo_wav_sample_to_f32(0), 0.0f);

  // 15999 samples last 999.9375 ms, which is cut to 999, not rounded. The stereo case has 16000
  // samples in each channel and still lasts 1000 ms; this header reader accepts stereo, which the
  // decoder refuses.
  const struct {
    std::size_t samples;
    WavShape shape;
    std::uint64_t ms;
  } cases[] = {{16000, {}, 1000}, {15999, {}, 999}, {8000, {.rate = 8000}, 1000}, {16000, {.channels = 2}, 1000}};
  for (const auto& c : cases) {
    auto header = demo_playback_header(test::base64_of(wav_file(std::vector<std::int16_t>(c.samples), c.shape)));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(demo_duration_ms(*header), c.ms) << c.samples << " samples";
  }
  EXPECT_FALSE(demo_playback_header("UklGRg"));  // no padding: not standard base64
  // Well-formed base64, but the four bytes inside end before any header field.
  EXPECT_FALSE(demo_playback_header(test::base64_of("RIFF")));
}

// The recordings the front end ships are what the description promises, and pass the check.
TEST(DemoAudio, TheShippedRecordingsAreSixteenKilohertzMonoWithASilentLastSecond) {
  for (const char* name : {"en-introduction", "en-priorities", "en-feedback", "ru-introduction", "ru-priorities",
                           "ru-feedback"}) {
    std::ifstream in(std::string(TOLVEK_DEMO_RECORDINGS) + "/" + name + ".wav", std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto header = read_demo_wav_header(bytes_of(wav));
    // A recording that cannot be opened reads as empty text and stops here, before the checks that
    // count back from its end.
    ASSERT_TRUE(header) << name;
    // 44 means that the data follows the format chunk directly, with no other chunk between them.
    EXPECT_EQ(header->data_offset, 44u) << name;
    EXPECT_EQ(header->sample_rate, 16000u) << name;
    // 800 samples are 50 ms at 16 kHz, so each recording divides evenly into blocks of that
    // length.
    EXPECT_EQ(header->total_samples() % 800, 0u) << name;
    EXPECT_GE(demo_duration_ms(*header), 4400u) << name;
    EXPECT_LE(demo_duration_ms(*header), 6050u) << name;
    auto decoded = decode(wav);
    ASSERT_TRUE(decoded) << name;
    // 32000 bytes are 16000 two-byte samples, one second. This checks the silence in the file
    // itself, not the second that decoding adds.
    EXPECT_TRUE(std::all_of(wav.end() - 32000, wav.end(), [](char b) { return b == 0; })) << name;
  }
}

}  // namespace
}  // namespace tolvek::voice
