// Capture timestamps on the sample count: steady through jittery reports, a new anchor after dropped
// audio, never overlapping when a backlog arrives at once.
#include <gtest/gtest.h>

#include "os/audio/sample_clock.hpp"

namespace tolvek::os::audio {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kPacketNs = 10'000'000;  // 480 frames
constexpr std::uint64_t kStart = 5'000'000'000;

TEST(SampleClockTest, JitteryReportsGiveEvenlySpacedStamps) {
  SampleClock clock;
  const std::int64_t jitter[] = {0, 30'000'000, -25'000'000, 12'000'000, -40'000'000, 20'000'000};
  std::uint64_t previous = 0;
  for (int k = 0; k < 60; ++k) {
    const std::uint64_t truth = kStart + static_cast<std::uint64_t>(k) * kPacketNs;
    const auto stamp = clock.stamp(truth + static_cast<std::uint64_t>(jitter[k % 6]), 480, kRate);
    EXPECT_LT(stamp > truth ? stamp - truth : truth - stamp, 5'000'000u) << k;
    if (k > 0) {
      EXPECT_GE(stamp - previous, kPacketNs - static_cast<std::uint64_t>(kSampleClockMaxSteerNs)) << k;
      EXPECT_LE(stamp - previous, kPacketNs + static_cast<std::uint64_t>(kSampleClockMaxSteerNs)) << k;
    }
    previous = stamp;
  }
}

TEST(SampleClockTest, AudioTheServerDroppedSetsANewAnchor) {
  SampleClock clock;
  EXPECT_EQ(clock.stamp(kStart, 480, kRate), kStart);
  EXPECT_EQ(clock.stamp(kStart + kPacketNs, 480, kRate), kStart + kPacketNs);
  // 300 ms of audio never arrived.
  const std::uint64_t after_gap = kStart + 2 * kPacketNs + 300'000'000;
  EXPECT_EQ(clock.stamp(after_gap, 480, kRate), after_gap);
  EXPECT_EQ(clock.stamp(after_gap + kPacketNs, 480, kRate), after_gap + kPacketNs);
}

TEST(SampleClockTest, ABacklogHandedOverAtOnceNeverStepsBack) {
  SampleClock clock;
  std::uint64_t previous = clock.stamp(kStart, 480, kRate);
  // Reports half a second behind the count, as from a server catching up after a stall.
  for (int k = 1; k < 40; ++k) {
    const auto stamp = clock.stamp(kStart + static_cast<std::uint64_t>(k) * kPacketNs - 500'000'000, 480, kRate);
    EXPECT_GE(stamp, previous + kPacketNs - static_cast<std::uint64_t>(kSampleClockMaxSteerNs)) << k;
    previous = stamp;
  }
  clock.reset();
  EXPECT_EQ(clock.stamp(42, 480, kRate), 42u);
}

}  // namespace
}  // namespace tolvek::os::audio
