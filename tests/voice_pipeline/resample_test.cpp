#include "voice/pipeline/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "speech_audio.hpp"

namespace tolvek::voice {
namespace {

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / static_cast<float>(n);
  return v;
}

TEST(Resampler, FilterLengthsFollowTheRateRatio) {
  struct Case {
    std::uint32_t rate;
    std::size_t taps;
    double step;
  };
  for (const Case& c : {Case{8000, 0, 0.5}, Case{11025, 0, 0.6890625}, Case{16000, 0, 1.0}, Case{22050, 63, 1.378125},
                        Case{48000, 63, 3.0}, Case{64000, 85, 4.0}, Case{96000, 127, 6.0}, Case{192000, 253, 12.0}}) {
    const Resampler r = new_resampler(c.rate, 16000);
    EXPECT_EQ(r.taps.size(), c.taps) << c.rate;
    EXPECT_EQ(r.buffer.size(), c.taps ? c.taps - 1 : 0) << c.rate;
    EXPECT_DOUBLE_EQ(r.step, c.step) << c.rate;
    if (!r.taps.empty()) {
      EXPECT_NEAR(std::accumulate(r.taps.begin(), r.taps.end(), 0.0), 1.0, 1e-5) << c.rate;
    }
  }
}

TEST(Resampler, EqualRatesCopyWithoutBuffering) {
  Resampler r = new_resampler(16000, 16000);
  const auto in = ramp(100);
  EXPECT_EQ(resample_samples(r, in), in);
  EXPECT_TRUE(r.buffer.empty());
  EXPECT_TRUE(resample_samples(r, {}).empty());
}

TEST(Resampler, DownsamplingAChunkKeepsTheFilterHistory) {
  Resampler r = new_resampler(48000, 16000);
  const std::vector<float> ones(480, 1.0f);
  const auto out = resample_samples(r, ones);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(r.position, 0.0);
  EXPECT_EQ(r.buffer.size(), 62u);
  // The output rises from the zero history and settles once 62 inputs have passed (21 outputs).
  EXPECT_LT(out[0], 0.01f);
  for (std::size_t i = 21; i < out.size(); ++i) EXPECT_NEAR(out[i], 1.0f, 1e-5f) << i;
  // Fed on in pieces of odd sizes, the stream gives the same samples as fed at once.
  Resampler whole = new_resampler(44100, 16000);
  Resampler pieces = new_resampler(44100, 16000);
  const auto signal = ramp(4410);
  const auto expected = resample_samples(whole, signal);
  std::vector<float> got;
  for (std::size_t at = 0; at < signal.size(); at += 37) {
    const std::size_t n = std::min<std::size_t>(37, signal.size() - at);
    const auto part = resample_samples(pieces, std::span(signal).subspan(at, n));
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(Resampler, UpsamplingHoldsTheLastSampleUntilItsSuccessorOrAFlush) {
  Resampler r = new_resampler(8000, 16000);
  const auto out = resample_samples(r, std::vector<float>{0.0f, 1.0f, 2.0f});
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
  const auto rest = resample_into(r, true);
  EXPECT_EQ(rest, (std::vector<float>{2.0f, 2.0f}));  // the last has no partner: it is its own value
  EXPECT_EQ(r.position, 0.0);
  EXPECT_TRUE(r.buffer.empty());
}

TEST(Resampler, FlushKeepsTheEndOfTheInputAsHistory) {
  Resampler r = new_resampler(48000, 16000);
  const auto signal = ramp(1000);
  const auto out = resample_samples(r, signal);
  const auto rest = resample_into(r, true);
  EXPECT_EQ(out.size() + rest.size(), 334u);  // positions 0, 3, ..., 999
  ASSERT_EQ(r.buffer.size(), 62u);
  EXPECT_EQ(r.buffer.back(), signal.back());
  EXPECT_EQ(r.buffer.front(), signal[1000 - 62]);
}

// Against sox's resampler on the same input delayed by our filter's delay (31 input samples, not
// compensated by design): with both outputs aligned, they correlate above 0.995 and the loudness of
// every 20 ms block with sound agrees within 0.5 dB. The input is kept below 5 kHz, where speech
// carries its energy: above, the 63-tap filter rolls off sooner than sox's, by design.
void expect_close_to_sox(const std::vector<float>& input, std::uint32_t rate, const char* what) {
  ASSERT_GT(input.size(), rate / 2) << what << ": the fixture could not be made (espeak-ng, sox)";
  Resampler r = new_resampler(rate, 16000);
  auto ours = resample_samples(r, input);
  const auto tail = resample_into(r, true);
  ours.insert(ours.end(), tail.begin(), tail.end());
  std::vector<float> delayed(31, 0.0f);
  delayed.insert(delayed.end(), input.begin(), input.end());
  const auto reference = test::sox_resampled(delayed, rate, 16000);
  ASSERT_FALSE(reference.empty());

  const std::size_t n = std::min(ours.size(), reference.size());
  double xy = 0, xx = 0, yy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    xy += double(ours[i]) * reference[i];
    xx += double(ours[i]) * ours[i];
    yy += double(reference[i]) * reference[i];
  }
  EXPECT_GT(xy / std::sqrt(xx * yy), 0.995) << what << " at " << rate << " Hz";

  const std::size_t block = 320;
  for (std::size_t at = 0; at + block <= n; at += block) {
    double a = 0, b = 0;
    for (std::size_t i = at; i < at + block; ++i) {
      a += double(ours[i]) * ours[i];
      b += double(reference[i]) * reference[i];
    }
    if (b < block * 1e-4) continue;  // quieter than -40 dBFS: nothing to compare
    EXPECT_NEAR(10 * std::log10(a / b), 0.0, 0.5) << what << " at " << rate << " Hz, block at " << at;
  }
}

TEST(Resampler, AgreesWithSoxOnSpeechAndSweeps) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    const auto speech = test::spoken("The quick brown fox jumps over the lazy dog.", rate);
    expect_close_to_sox(test::sox_resampled(speech, rate, rate, {"sinc", "-5000"}), rate, "speech");
    expect_close_to_sox(test::synthesised({"synth", "2", "sine", "100-5000", "gain", "-6"}, rate), rate, "sweep");
  }
}

}  // namespace
}  // namespace tolvek::voice
