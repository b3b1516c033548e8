#pragma once
// A sliding window of 60 seconds that keeps the number of actions of one kind started within it at
// or below a limit given with each check. The window holds, oldest first, the instant at which each
// recorded action leaves it. The caller guards each window with a mutex of its own and holds it
// only for one check or one recording, never while it sleeps.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "runtime/semaphore.hpp"

namespace tolvek::providers {

using RateInstant = base::BootClock::time_point;
using RateWait = std::chrono::nanoseconds;

inline constexpr std::chrono::seconds kRateWindowLength{60};

struct RateWindow {
  std::deque<RateInstant> expiries;
};

// Drops the entries at or before `now`; answers how long to wait before one more action may start
// (zero: at once), or "INVALID_RATE_LIMIT" for a limit of 0 (the window is then left as it is).
// Admission reserves nothing: the caller records the action before running it.
Result<RateWait> rate_limit_admit(RateWindow& window, std::uint64_t limit, RateInstant now);

// Records an action started at `now`: it leaves the window 60 seconds later.
void rate_limit_record(RateWindow& window, RateInstant now);

// A window behind the asynchronous mutex of its kind of action.
struct GuardedRateWindow {
  runtime::Mutex mutex;
  RateWindow window;
};

using RateClock = std::function<RateInstant()>;
using RateSleep = std::function<boost::asio::awaitable<void>(RateWait)>;

// Waits, without holding the window's mutex, until the window admits one more action, then records
// the action. "INVALID_RATE_LIMIT" for a limit of 0; "ACTION_CANCELLED" when the task is cancelled
// while it sleeps. The clock and the sleep are the real ones unless a test gives others.
boost::asio::awaitable<Status> rate_limit_enter(GuardedRateWindow& window, std::uint64_t limit, RateClock now = {},
                                                RateSleep sleep = {});

}  // namespace tolvek::providers
