/*
 * Implements the real clock as one stateless object, built on the first call and shared by every
 * later caller; the kind of sleep is ignored, since all waits use the same timers.
 */
#include "voice/pipeline/listen_clock.hpp"

#include "base/clock.hpp"
#include "runtime/timer.hpp"

namespace tolvek::voice {
namespace {

class SystemListenClock final : public ListenClock {
 public:
  std::uint64_t now_ns() const override { return base::performance_counter_now(); }
  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds duration, SleepKind) override {
    co_await runtime::sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
  }
};

}  // namespace

std::shared_ptr<ListenClock> system_listen_clock() {
  static const auto clock = std::make_shared<SystemListenClock>();
  return clock;
}

}  // namespace tolvek::voice
