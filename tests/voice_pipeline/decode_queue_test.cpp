/*
 * Checks how segments are joined, limited and handed over between a pushing thread and a popping
 * one. The joining cases push a list through a fresh queue, pop it empty and compare times, piece
 * counts and sample counts with a table. The limit is counted in samples and a refused push must
 * leave the queue as it was. The last test runs pop() on a second thread, because it blocks on an
 * empty queue until a push or the stop flag ends the wait.
 */
#include "voice/pipeline/decode_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tolvek::voice {
namespace {

// The sample count is independent of the times, so a case can span seconds with 16 samples and
// test the time rules alone.
SpeechSegment segment(std::uint64_t start_ms, std::uint64_t end_ms, std::size_t samples, std::uint64_t epoch = 1) {
  SpeechSegment s;
  s.samples.assign(samples, 0.25f);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.stream_epoch = epoch;
  return s;
}

// pop() would block on an empty queue, so the count is checked before each call. The flag stays
// false, so each pop yields a segment.
std::vector<SpeechSegment> drain(DecodeQueue& queue) {
  std::vector<SpeechSegment> out;
  const std::atomic<bool> go_on{false};
  while (queue.segments() > 0) out.push_back(*queue.pop(go_on));
  return out;
}

struct Span {
  std::uint64_t start_ms, end_ms, pieces;
  std::size_t samples;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans_after(std::vector<SpeechSegment> pushed) {
  DecodeQueue queue;
  for (auto& s : pushed) EXPECT_TRUE(queue.push(std::move(s)).has_value());
  std::vector<Span> out;
  for (const auto& s : drain(queue)) out.push_back({s.start_ms, s.end_ms, s.pieces, s.samples.size()});
  return out;
}

TEST(DecodeQueue, JoinsCloseShortSegmentsOfOneStretch) {
  struct Case {
    const char* what;
    std::vector<SpeechSegment> pushed;
    std::vector<Span> queued;
  };
  // Silence is 16 samples per millisecond: the 500 ms gap is cut to 200 ms, or 3200 samples, and
  // the 50 ms gap gives 800. In the 8 s case the first two join to 7000 ms, but the third would
  // reach 8001 ms. In the last, 200000 + 136001 is one sample above 336000, which is 21 s.
  const std::vector<Case> cases = {
      {"close together: joined with at most 200 ms of silence",
       {segment(2000, 3000, 16000), segment(3500, 5000, 24000)},
       {{2000, 5000, 2, 16000 + 3200 + 24000}}},
      {"a short gap is inserted as it is",
       {segment(2000, 3000, 16000), segment(3050, 4000, 1000)},
       {{2000, 4000, 2, 16000 + 800 + 1000}}},
      {"a gap above a second", {segment(2000, 3000, 16), segment(4001, 5000, 16)}, {{2000, 3000, 1, 16}, {4001, 5000, 1, 16}}},
      {"overlapping times", {segment(2000, 3000, 16), segment(2999, 4000, 16)}, {{2000, 3000, 1, 16}, {2999, 4000, 1, 16}}},
      {"another stretch of audio", {segment(2000, 3000, 16, 1), segment(3100, 4000, 16, 2)},
       {{2000, 3000, 1, 16}, {3100, 4000, 1, 16}}},
      {"the span would pass 8 s",
       {segment(0, 3000, 16), segment(3500, 7000, 16), segment(7500, 8001, 16)},
       {{0, 7000, 2, 16 + 3200 + 16}, {7500, 8001, 1, 16}}},
      {"together over 21 s of samples", {segment(0, 1000, 200000), segment(1100, 2000, 136001)},
       {{0, 1000, 1, 200000}, {1100, 2000, 1, 136001}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans_after(c.pushed), c.queued) << c.what;
}

// The limit is 1,900,000 + 4,000 samples, and reaching it exactly is allowed; one more sample is
// refused. The gaps of several seconds keep the segments from joining, so no silence enters the
// sum.
TEST(DecodeQueue, BoundsTheAudioWaiting) {
  DecodeQueue queue;
  auto too_long = queue.push(segment(0, 1000, 2'000'000));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), "TRANSCRIPTION_OVERRUN");
  EXPECT_EQ(queue.segments(), 0u);
  ASSERT_TRUE(queue.push(segment(0, 1000, 1'900'000)).has_value());
  ASSERT_TRUE(queue.push(segment(5000, 6000, 4'000)).has_value());  // exactly at the limit
  auto over = queue.push(segment(9000, 9500, 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(queue.segments(), 2u);
  EXPECT_EQ(queue.samples(), kQueuedAudioLimit);
  // Inserted silence counts once queued.
  DecodeQueue joined;
  ASSERT_TRUE(joined.push(segment(0, 1000, 1'900'000)).has_value());
  ASSERT_TRUE(joined.push(segment(100'000, 100'100, 1'000)).has_value());
  EXPECT_EQ(joined.samples(), 1'901'000u);
}

TEST(DecodeQueue, PopWaitsForAPushAndAStopWinsOverQueuedSegments) {
  DecodeQueue queue;
  std::atomic<bool> stop{false};
  std::optional<SpeechSegment> popped;
  // The push may come before or after this pop starts to wait; both orders must give the segment.
  // `popped` is read only after the join.
  std::thread decoder([&] { popped = queue.pop(stop); });
  ASSERT_TRUE(queue.push(segment(0, 1000, 16)).has_value());
  decoder.join();
  ASSERT_TRUE(popped.has_value());
  EXPECT_EQ(popped->end_ms, 1000u);

  std::thread waiting([&] { popped = queue.pop(stop); });
  stop = true;  // nothing is pushed: the waiting pop sees the flag at its next look
  waiting.join();
  EXPECT_FALSE(popped.has_value());
  ASSERT_TRUE(queue.push(segment(0, 1000, 16)).has_value());
  // The flag is still set, so pop returns nothing although a segment is queued, and that segment
  // stays in the queue.
  EXPECT_FALSE(queue.pop(stop).has_value());
  EXPECT_EQ(queue.segments(), 1u);
}

}  // namespace
}  // namespace tolvek::voice
