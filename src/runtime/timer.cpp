/*
 * Suspends tasks on steady timers that run on the awaiting task's executor, so no thread blocks
 * meanwhile. A delayed action is a detached task that sleeps first and then calls it. The periodic
 * ticker keeps an absolute deadline between calls, so work done between two ticks does not shift
 * the later ones.
 */
#include "runtime/timer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "runtime/task.hpp"

namespace tolvek::runtime {

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

void run_after(Executor executor, std::chrono::steady_clock::duration delay, std::function<void()> action) {
  // The arguments are copied into the coroutine's frame; nothing refers back to the caller.
  auto delayed = [](std::chrono::steady_clock::duration wait, std::function<void()> run) -> boost::asio::awaitable<void> {
    co_await sleep_for(wait);
    run();
  };
  spawn_on(std::move(executor), delayed(delay, std::move(action))).detach();
}

Interval::Interval(std::chrono::steady_clock::duration period) : period_(period) {}

boost::asio::awaitable<std::uint64_t> Interval::tick() {
  auto now = std::chrono::steady_clock::now();
  if (!next_) {
    next_ = now + period_;
    co_return 0;
  }
  std::uint64_t skipped = 0;
  // With a period of 10, a deadline of 20 and now at 45, behind is 2 and the deadline becomes 40;
  // that is still past, so it moves to 50 and 3 are reported.
  if (*next_ < now) {
    // Missed: step over the boundaries already behind us.
    auto behind = static_cast<std::uint64_t>((now - *next_) / period_);
    skipped = behind;
    *next_ += period_ * static_cast<std::int64_t>(behind);
    if (*next_ < now) {
      *next_ += period_;
      ++skipped;
    }
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *next_);
  co_await timer.async_wait(boost::asio::use_awaitable);
  *next_ += period_;
  co_return skipped;
}

}  // namespace tolvek::runtime
