// Channel weights by speaker position, the float-to-16-bit conversion and the accepted formats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "os/audio/downmix.hpp"

namespace tolvek::os::audio {
namespace {

using ::testing::ElementsAreArray;
using ::testing::FloatEq;
using ::testing::Pointwise;

TEST(DownmixWeightsTest, WeightsFollowTheSpeakerPositionsOfTheMask) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t mask;
    std::vector<float> weights;
  };
  const float third = 1.0f / 3.0f;
  // Mask bits go to the channels from the lowest up. 0x33 has bits 0, 1, 4 and 5, so channels 2
  // and 3 are the back pair and get no weight. With no mask the channels share equally.
  const std::vector<Case> cases = {
      {0, 0, {}},
      {1, 0x4, {1.0f}},
      {2, 0x3, {0.5f, 0.5f}},
      {6, 0x3F, {0.5f, 0.5f, 0.70710677f, 0, 0, 0}},
      {4, 0x33, {0.5f, 0.5f, 0, 0}},
      {3, 0, {third, third, third}},
      // Low frequency first, then a channel without a position: only the second is heard.
      {2, 0x8, {0, 1.0f}},
      // Centre alone speaks at full weight.
      {2, 0x4 | 0x10, {1.0f, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(downmix_weights(c.channels, c.mask), Pointwise(FloatEq(), c.weights)) << c.channels << " " << c.mask;
  }
  // Eighteen channels are the last to get a default mask, the 18 lowest bits. Twenty get 0 and so
  // fall back to equal shares.
  const auto twenty = downmix_weights(20, default_channel_mask(20));
  EXPECT_THAT(twenty, ::testing::Each(FloatEq(1.0f / 20)));
  EXPECT_EQ(default_channel_mask(2), 0x3u);
  EXPECT_EQ(default_channel_mask(18), 0x3FFFFu);
  EXPECT_EQ(default_channel_mask(19), 0u);
}

TEST(DownmixWeightsTest, PositionsListedInAnyOrderKeepTheirWeights) {
  const std::vector<std::uint32_t> rear_first = {kBackLeft, kBackRight, kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency};
  EXPECT_THAT(downmix_weights_for_positions(rear_first), Pointwise(FloatEq(), std::vector<float>{0, 0, 0.5f, 0.5f, 0.70710677f, 0}));
}

std::int16_t mixed(std::vector<float> frame, std::vector<float> weights) {
  const auto out = downmix_to_pcm16(frame.data(), 1, static_cast<std::uint16_t>(frame.size()), weights);
  // The low byte comes first. Going through the unsigned type keeps the bit pattern: bytes 0x00,
  // 0xC0 give 0xC000, which is -16384.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(out[0] | (out[1] << 8)));
}

TEST(DownmixToPcm16Test, SumsAreClampedScaledAndRoundedHalfAwayFromZero) {
  struct Case {
    float sample;
    std::int16_t expected;
  };
  // Negative sums scale by 32768 and positive ones by 32767, so both ends of the range are
  // reached. Half a step, 0.5 / 32767, scales to 0.5 and rounds to 1; its negative counterpart
  // gives -1.
  for (const auto c : {Case{-1.0f, -32768}, Case{1.0f, 32767}, Case{1.7f, 32767}, Case{-3.0f, -32768},
                       Case{0.0f, 0}, Case{0.5f / 32767.0f, 1}, Case{-0.5f / 32768.0f, -1},
                       Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(mixed({c.sample}, {1.0f}), c.expected) << c.sample;
  }
  // Stereo halves; channels beyond the weights are not mixed.
  EXPECT_EQ(mixed({0.5f, 0.5f}, {0.5f, 0.5f}), 16384);
  // Only 0.5 * 32767 = 16383.5 is left, rounded to 16384; mixing in the 0.9 would have clamped to
  // 32767.
  EXPECT_EQ(mixed({0.5f, 0.9f}, {1.0f}), 16384);
}

TEST(DownmixToPcm16Test, FramesComeOutInOrderFromUnalignedInput) {
  // The spare first byte puts the floats at an odd address, where they may only be reached by
  // copying bytes.
  std::vector<unsigned char> bytes(1 + 3 * 2 * sizeof(float));
  const float frames[] = {0.25f, 0.25f, -0.5f, -0.5f, 1.0f, 0.0f};
  std::memcpy(bytes.data() + 1, frames, sizeof frames);
  const std::vector<float> weights = {0.5f, 0.5f};
  const auto out = downmix_to_pcm16(bytes.data() + 1, 3, 2, weights);
  ASSERT_EQ(out.size(), 6u);
  // The averages 0.25, -0.5 and 0.5 become 8192, -16384 and 16384, or 0x2000, 0xC000 and 0x4000,
  // low byte first.
  EXPECT_THAT(out, ElementsAreArray({0x00, 0x20, 0x00, 0xC0, 0x00, 0x40}));
}

TEST(LoopbackFormatTest, OnlyRatesFromEightToHundredNinetyTwoKilohertzWithChannelsAreRecorded) {
  EXPECT_TRUE(check_loopback_format(8000, 2));
  EXPECT_TRUE(check_loopback_format(192000, 1));
  // Both limits are inclusive, so 7999 and 192001 are the nearest rates refused.
  for (auto [rate, channels] : {std::pair{7999u, 2u}, std::pair{192001u, 2u}, std::pair{48000u, 0u}}) {
    auto checked = check_loopback_format(rate, channels);
    ASSERT_FALSE(checked.has_value()) << rate << " " << channels;
    EXPECT_EQ(checked.error(), "Unsupported Windows audio format");
  }
}

}  // namespace
}  // namespace tolvek::os::audio
