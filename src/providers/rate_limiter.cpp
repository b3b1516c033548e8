/*
 * Admission and recording both work on one deque of expiry instants, and the coroutine ties them
 * together in a loop. Each pass locks the window, asks rate_limit_admit for a wait, unlocks, and
 * sleeps that long before it asks again. A zero wait ends the loop and leads to the recording.
 */
#include "providers/rate_limiter.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "providers/error_codes.hpp"
#include "runtime/timer.hpp"

namespace tolvek::providers {

Result<RateWait> rate_limit_admit(RateWindow& window, std::uint64_t limit, RateInstant now) {
  if (limit == 0) return fail(std::string(kInvalidRateLimit));
  auto& entries = window.expiries;
  while (!entries.empty() && entries.front() <= now) entries.pop_front();
  // Example: with limit 2, expiries at 70 s and 80 s and now at 65 s, the window is full and the
  // wait is 70 - 65 = 5 s.
  if (entries.empty() || entries.size() < limit) return RateWait::zero();
  const auto wait = entries.front() - now;
  return wait > RateWait::zero() ? std::chrono::duration_cast<RateWait>(wait) : RateWait::zero();
}

void rate_limit_record(RateWindow& window, RateInstant now) { window.expiries.push_back(now + kRateWindowLength); }

boost::asio::awaitable<Status> rate_limit_enter(GuardedRateWindow& window, std::uint64_t limit, RateClock now,
                                                RateSleep sleep) {
  if (!now) now = [] { return base::BootClock::now(); };
  // One sleep may not be enough: with five entries and a limit lowered to 3, the window is still
  // full after the oldest leaves, so the check runs again.
  for (;;) {
    Result<RateWait> wait;
    {
      auto guard = co_await window.mutex.lock();
      wait = rate_limit_admit(window.window, limit, now());
    }
    const RateWait delay = CO_TRY(std::move(wait));
    if (delay == RateWait::zero()) break;
    bool cancelled = false;
    try {
      if (sleep) co_await sleep(delay);
      else co_await runtime::sleep_for(delay);
    } catch (const boost::system::system_error& error) {
      // Only an aborted operation becomes the cancelled status; other system errors travel on to
      // the awaiting caller.
      if (error.code() != boost::asio::error::operation_aborted) throw;
      cancelled = true;
    }
    if (cancelled) co_return fail(std::string(kActionCancelled));
  }
  auto guard = co_await window.mutex.lock();
  // The clock is read again under the lock, so the 60 seconds count from here and not from before
  // a sleep, and entries stay oldest first while the clock does not run back.
  rate_limit_record(window.window, now());
  co_return Status{};
}

}  // namespace tolvek::providers
