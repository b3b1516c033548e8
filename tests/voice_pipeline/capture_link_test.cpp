// The capture link: what it takes, cuts and rebases, the loudness and last sound it notes, the full
// queue, the first error, and what the pipeline's wait answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/capture_link.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ULL;

// Writes each sample low byte first; going through the unsigned type keeps the shift well defined
// for negative values. For example, 3 becomes 03 00 and -32768 becomes 00 80.
base::Bytes samples(std::initializer_list<std::int16_t> values) {
  base::Bytes out;
  for (auto v : values) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return out;
}

// Every sample takes two bytes, so the 480 samples used below are 960 bytes, or 10 ms at the
// default 48000 Hz. The cuts and wake-ups in these tests are worked out from that length.
base::Bytes repeated(std::size_t n, std::int16_t value) {
  base::Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  }
  return out;
}

CapturedPacket packet(base::Bytes pcm, std::uint64_t t, std::uint32_t rate = 48000) {
  return CapturedPacket{std::move(pcm), t, 1, rate, AudioSource::system};
}

// The clock comes first: the link's halves are made with it once it exists (a delegating
// constructor would hand over the clock before its initialiser has run).
struct Link {
  // Seven seconds differs both from zero, which stands for no sound yet, and from the packets' own
  // stamps, so a test can tell which time was noted.
  base::FakeMonotonicClock clock{7 * kSecond};
  std::pair<CaptureSink, CaptureSource> halves{create_capture_link(clock)};
  // These references point into this object's own halves and so must be declared after them. A
  // copied Link would refer to the halves of the original, which is why copying is deleted.
  CaptureSink& sink{halves.first};
  CaptureSource& source{halves.second};
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  // Reading also resets: the next call starts from zero until another packet arrives.
  float level() { return take_capture_level(*source.state); }
};

TEST(CaptureLinkTest, NothingIsTakenBeforeListenIsActiveOrFromAnotherSource) {
  Link link;
  // The packet is loud enough to leave a level and a last sound, so the zeros below show that an
  // inactive link does not even measure what it turns away.
  enqueue_captured_packet(link.sink, packet(repeated(480, 1000), kSecond));
  EXPECT_FALSE(link.source.packets.try_receive());
  EXPECT_EQ(link.level(), 0.0f);
  EXPECT_EQ(link.source.state->last_sound.load(), 0u);

  // With the link now active, the packet's source is the only reason left to refuse it.
  activate_capture_link(*link.source.state, 0);
  auto microphone = packet(repeated(480, 1000), kSecond);
  microphone.source = AudioSource::microphone;
  enqueue_captured_packet(link.sink, std::move(microphone));
  EXPECT_FALSE(link.source.packets.try_receive());
}

TEST(CaptureLinkTest, PacketsBeforeTheOriginAreCutAndTheRestRebased) {
  struct Case {
    std::uint64_t stamped;
    std::size_t samples_left;  // 0: discarded
    std::uint64_t rebased;
  };
  // A packet lasts 10 ms and the origin is at 5 s. Stamped 4.990 s it ends exactly at the origin
  // and nothing is left; stamped 4.995 s it loses 5 ms, or 240 samples, and starts at 0; stamped
  // 5.010 s it stays whole and starts at 10 ms.
  for (const Case c : {Case{4'990'000'000, 0, 0}, Case{4'995'000'000, 240, 0}, Case{5'010'000'000, 480, 10'000'000}}) {
    Link link;
    activate_capture_link(*link.source.state, 5 * kSecond);
    enqueue_captured_packet(link.sink, packet(repeated(480, 100), c.stamped));
    auto got = link.source.packets.try_receive();
    if (c.samples_left == 0) {
      EXPECT_FALSE(got) << c.stamped;
      continue;
    }
    ASSERT_TRUE(got) << c.stamped;
    EXPECT_EQ(got->pcm.size(), 2 * c.samples_left) << c.stamped;
    EXPECT_EQ(got->timestamp_ns, c.rebased) << c.stamped;
  }
}

TEST(CaptureLinkTest, TheWindowsEndCutsTheTailAndWhatLiesBeyondIt) {
  Link link;
  activate_capture_link(*link.source.state, 0);
  // The first packet keeps 5 of its 10 ms, which is 240 samples. The second starts 5 ms after the
  // end and is dropped whole.
  link.sink.window->end = kSecond + 5'000'000;  // 5 ms into the next packet
  enqueue_captured_packet(link.sink, packet(repeated(480, 100), kSecond));
  enqueue_captured_packet(link.sink, packet(repeated(480, 100), kSecond + 10'000'000));
  auto first = link.source.packets.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pcm.size(), 2u * 240);
  EXPECT_FALSE(link.source.packets.try_receive());
}

TEST(CaptureLinkTest, LoudnessIsTheHighestPacketLevelAndSilenceDoesNotCountAsSound) {
  Link link;
  activate_capture_link(*link.source.state, 0);
  // Within each packet here the samples have one magnitude, so the expected level is that
  // magnitude over 32768: 1.0 for -32768 and about 0.99997 for 32767.
  enqueue_captured_packet(link.sink, packet(samples({-32768}), kSecond));
  EXPECT_EQ(link.level(), 1.0f);
  enqueue_captured_packet(link.sink, packet(samples({32767, -32767, 32767, -32767}), kSecond));
  EXPECT_NEAR(link.level(), 0.99997f, 1e-5);
  // The louder packet goes first, so keeping the last level instead of the highest would give 0.2.
  // The cast cuts 19660.8 to 19660, which the tolerance allows for.
  enqueue_captured_packet(link.sink, packet(repeated(10, static_cast<std::int16_t>(0.6 * 32768)), kSecond));
  enqueue_captured_packet(link.sink, packet(repeated(10, static_cast<std::int16_t>(0.2 * 32768)), kSecond));
  EXPECT_NEAR(link.level(), 0.6f, 1e-4);
  EXPECT_EQ(link.level(), 0.0f);

  // An empty packet and an all-zero one: no sound heard; the second is still queued.
  while (link.source.packets.try_receive()) {
  }
  // The loud packets above have set this already, so it is cleared to let the next check show that
  // neither silent packet sets it.
  link.source.state->last_sound = 0;
  enqueue_captured_packet(link.sink, packet({}, kSecond));
  enqueue_captured_packet(link.sink, packet(repeated(480, 0), kSecond));
  EXPECT_EQ(link.source.state->last_sound.load(), 0u);
  auto zeros = link.source.packets.try_receive();
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->pcm.size(), 960u);
  EXPECT_FALSE(link.source.packets.try_receive());
  // One sample that is not zero is enough to count as sound. The time noted is the link's clock, 7
  // s, and not the packet's stamp of 1 s.
  enqueue_captured_packet(link.sink, packet(samples({0, 3}), kSecond));
  EXPECT_EQ(link.source.state->last_sound.load(), link.clock.now_ns());
}

TEST(CaptureLinkTest, AFullQueueStopsTheCaptureAndTheFirstErrorStays) {
  Link link;
  activate_capture_link(*link.source.state, 0);
  // Nothing is received meanwhile, so this fills the queue exactly. A full queue is not yet an
  // error; the next packet, which finds no room, is what raises it.
  for (std::size_t i = 0; i < kCaptureQueuePackets; ++i) enqueue_captured_packet(link.sink, packet(samples({1}), kSecond));
  EXPECT_FALSE(link.source.error.borrow());
  enqueue_captured_packet(link.sink, packet(samples({1}), kSecond));
  EXPECT_EQ(link.source.error.borrow(), std::string(kCaptureOverloaded));
  EXPECT_FALSE(link.source.state->accepting.load());
  publish_capture_error(link.sink, "AUDIO_CAPTURE_INTERRUPTED");
  EXPECT_EQ(link.source.error.borrow(), std::string(kCaptureOverloaded));

  // The same two kinds of error in the other order: the overload does not win by its kind, only by
  // coming first.
  Link other;
  activate_capture_link(*other.source.state, 0);
  publish_capture_error(other.sink, "AUDIO_OUTPUT_UNAVAILABLE");
  publish_capture_error(other.sink, std::string(kCaptureOverloaded));
  EXPECT_EQ(other.source.error.borrow(), "AUDIO_OUTPUT_UNAVAILABLE");
}

// The pipeline's wait, run on a real runtime.
class NextPacketTest : public ::testing::Test {
 protected:
  // Returns a value, so it cannot use the ASSERT macros, which need a void function. If the wait
  // itself fails, the failure is recorded and a clean end is handed back so that the test can go
  // on.
  CaptureNext next(CaptureSource& source) {
    auto got = runtime::block_on(runtime_, next_captured_packet(source));
    EXPECT_TRUE(got.has_value());
    return got ? std::move(*got) : CaptureNext{CaptureEnded{}};
  }
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
};

TEST_F(NextPacketTest, AfterACleanEndTheQueuedPacketsComeAndThenTheEnd) {
  auto [sink, source] = create_capture_link();
  activate_capture_link(*source.state, 0);
  enqueue_captured_packet(sink, packet(samples({1}), kSecond));
  enqueue_captured_packet(sink, packet(samples({2}), kSecond));
  { auto gone = std::move(sink); }
  // Destroying the sink in the block above is what ends the capture. The end is reported only once
  // both queued packets have been taken.
  EXPECT_TRUE(std::holds_alternative<CapturedPacket>(next(source)));
  EXPECT_TRUE(std::holds_alternative<CapturedPacket>(next(source)));
  EXPECT_TRUE(std::holds_alternative<CaptureEnded>(next(source)));
}

TEST_F(NextPacketTest, APublishedErrorComesAtOnceEvenWithPacketsQueued) {
  auto [sink, source] = create_capture_link();
  activate_capture_link(*source.state, 0);
  enqueue_captured_packet(sink, packet(samples({1}), kSecond));
  publish_capture_error(sink, "LISTEN_SYSTEM_SLEEP");
  // The packet was queued before the error, so taking things in order of arrival would return it
  // first; the error overtakes it.
  auto got = next(source);
  ASSERT_TRUE(std::holds_alternative<CaptureError>(got));
  EXPECT_EQ(std::get<CaptureError>(got).text, "LISTEN_SYSTEM_SLEEP");
}

TEST_F(NextPacketTest, AWaitingPipelineIsWokenByAPacketOrByTheError) {
  auto [sink, source] = create_capture_link();
  activate_capture_link(*source.state, 0);
  auto waiting = runtime::spawn(runtime_, next_captured_packet(source));
  // The wait may or may not have started by now, and the packet must reach it either way.
  enqueue_captured_packet(sink, packet(samples({5}), kSecond));
  auto got = waiting.blocking_join();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(std::holds_alternative<CapturedPacket>(*got));

  // The only packet has been taken, so this second wait can end through the error alone.
  auto waiting_again = runtime::spawn(runtime_, next_captured_packet(source));
  publish_capture_error(sink, "AUDIO_CAPTURE_INTERRUPTED");
  auto failed = waiting_again.blocking_join();
  ASSERT_TRUE(failed.has_value());
  ASSERT_TRUE(std::holds_alternative<CaptureError>(*failed));
  EXPECT_EQ(std::get<CaptureError>(*failed).text, "AUDIO_CAPTURE_INTERRUPTED");
}

// A capture that batches its wake-ups: every packet is queued at once, the waiting pipeline wakes
// once the audio waiting for it reaches the limit, and a status, a packet cut away or the sink's end
// wakes it for what is queued below the limit. The waiter is given a moment to park first, so that
// a missing wake-up leaves it waiting (the test then hangs) instead of finding the packet at its start.
TEST_F(NextPacketTest, ABatchingCaptureWakesThePipelineOnceEnoughWaitsOrForWhatIsLeft) {
  // Only a fixed pause: it does not look at the task, so it makes it likely, not certain, that the
  // wait has begun.
  auto parked = [](auto&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  // Gives 0 when the result is not a packet, so the comparison fails with a readable message where
  // std::get would throw.
  auto timestamp_of = [](Result<CaptureNext>& got) {
    EXPECT_TRUE(got && std::holds_alternative<CapturedPacket>(*got));
    return got && std::holds_alternative<CapturedPacket>(*got) ? std::get<CapturedPacket>(*got).timestamp_ns : 0;
  };
  const std::uint64_t ten_ms = kSecond / 100;
  auto [sink, source] = create_capture_link();
  // The limit is 30 ms, the length of three packets.
  sink.wake_after_ns = 3 * ten_ms;
  activate_capture_link(*source.state, 0);
  // Nobody is waiting yet. Receiving all three directly shows that batching delays the wake-up and
  // not the queueing, and it leaves the queue empty for the next step.
  for (std::uint64_t i = 0; i < 3; ++i) enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + i * ten_ms));
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto got = source.packets.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->timestamp_ns, kSecond + i * ten_ms);
  }

  auto waiting = runtime::spawn(runtime_, next_captured_packet(source));
  parked(waiting);
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 3 * ten_ms));
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 4 * ten_ms));
  // This third packet brings the waiting audio to 30 ms and wakes the pipeline, which gets the
  // oldest packet, stamped 1.03 s, and not the one that reached the limit.
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 5 * ten_ms));
  auto got = waiting.blocking_join();
  EXPECT_EQ(timestamp_of(got), kSecond + 3 * ten_ms);
  while (source.packets.try_receive()) {
  }

  auto before_status = runtime::spawn(runtime_, next_captured_packet(source));
  parked(before_status);
  // At 10 ms this packet is below the limit and wakes nobody by itself. The status does, and the
  // wait then answers with the packet.
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 6 * ten_ms));
  publish_capture_status(sink, std::string("Audio paused; waiting for the audio device"));
  got = before_status.blocking_join();
  EXPECT_EQ(timestamp_of(got), kSecond + 6 * ten_ms);

  auto before_cut = runtime::spawn(runtime_, next_captured_packet(source));
  parked(before_cut);
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 7 * ten_ms));
  // The window now ends at 1.08 s. The packet already queued ends exactly there and is untouched,
  // while the next one starts there and loses everything, yet still has to wake the waiter.
  sink.window->end.store(kSecond + 8 * ten_ms);
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 8 * ten_ms));  // cut away whole
  got = before_cut.blocking_join();
  EXPECT_EQ(timestamp_of(got), kSecond + 7 * ten_ms);

  // The window is opened again, or the packet stamped 1.09 s would be cut away and the sink's end
  // would have nothing queued to wake the pipeline for.
  sink.window->end.store(std::numeric_limits<std::uint64_t>::max());
  auto before_end = runtime::spawn(runtime_, next_captured_packet(source));
  parked(before_end);
  enqueue_captured_packet(sink, packet(repeated(480, 1), kSecond + 9 * ten_ms));
  { auto gone = std::move(sink); }
  got = before_end.blocking_join();
  EXPECT_EQ(timestamp_of(got), kSecond + 9 * ten_ms);
  EXPECT_TRUE(std::holds_alternative<CaptureEnded>(next(source)));
}

}  // namespace
}  // namespace tolvek::voice
