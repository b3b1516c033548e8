// The pipeline's wait for captured packets against a capture thread that keeps queueing and then
// ends, cleanly or with an error, at any moment: a clean end comes only after every packet, in
// order; an error ends the wait (it never hangs, never passes for a clean end) and nothing taken
// before it is out of order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/capture_link.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kPackets = 300;

CapturedPacket numbered(std::uint64_t n) {
  base::Bytes pcm{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>((n >> 8) & 0xFF)};
  return CapturedPacket{std::move(pcm), n, 1, 48000, AudioSource::system};
}

struct Taken {
  std::vector<std::uint64_t> order;
  CaptureNext last;
};

boost::asio::awaitable<Result<Taken>> take_all(CaptureSource& source) {
  Taken taken;
  for (;;) {
    CaptureNext next = co_await next_captured_packet(source);
    if (auto* packet = std::get_if<CapturedPacket>(&next)) {
      taken.order.push_back(packet->timestamp_ns);
      continue;
    }
    taken.last = std::move(next);
    co_return taken;
  }
}

TEST(CaptureLinkRace, TheEndComesAfterEveryPacketAndAnErrorAlwaysEndsTheWait) {
  runtime::Runtime runtime(runtime::RuntimeOptions{2, 1});
  for (int round = 0; round < 200; ++round) {
    const bool with_error = round % 2 == 1;
    auto [sink, source] = create_capture_link();
    activate_capture_link(*source.state, 0);
    auto taking = runtime::spawn(runtime, take_all(source));
    std::thread capture([sink = std::move(sink), with_error, round]() mutable {
      const std::uint64_t count = kPackets - static_cast<std::uint64_t>(round % 7) * 40;
      for (std::uint64_t n = 0; n < count; ++n) {
        enqueue_captured_packet(sink, numbered(n));
        if (n % 50 == static_cast<std::uint64_t>(round % 50)) std::this_thread::yield();
      }
      if (with_error) publish_capture_error(sink, "AUDIO_CAPTURE_INTERRUPTED");
      // The sink goes with the thread, as the capture thread's does.
    });
    auto got = taking.blocking_join();
    capture.join();
    ASSERT_TRUE(got.has_value()) << "round " << round;
    ASSERT_TRUE(got->has_value()) << "round " << round;
    const Taken& taken = **got;
    for (std::size_t i = 0; i < taken.order.size(); ++i) ASSERT_EQ(taken.order[i], i) << "round " << round;
    if (with_error) {
      ASSERT_TRUE(std::holds_alternative<CaptureError>(taken.last)) << "round " << round;
      EXPECT_EQ(std::get<CaptureError>(taken.last).text, "AUDIO_CAPTURE_INTERRUPTED");
    } else {
      ASSERT_TRUE(std::holds_alternative<CaptureEnded>(taken.last)) << "round " << round;
      EXPECT_EQ(taken.order.size(), kPackets - static_cast<std::uint64_t>(round % 7) * 40) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tolvek::voice
