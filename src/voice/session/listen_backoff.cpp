/*
 * Sends a lease request until it succeeds, fails for good or is cancelled, pausing between
 * attempts. Each attempt races a time limit and the stop flag, and the pauses go through the same
 * cancellable wait that can be used alone. The pause length and the time of the first service
 * failure carry over between the attempts of one call.
 */
#include "voice/session/listen_backoff.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>

#include "voice/session/listen_codes.hpp"
#include "voice/session/voice_failures.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using std::chrono::nanoseconds;

}  // namespace

boost::asio::awaitable<Status> wait_backoff_or_cancel(nanoseconds delay, runtime::WatchReceiver<bool> stop,
                                                      ListenClock& clock) {
  if (stop.borrow()) co_return cancelled();
  auto sleeping = clock.sleep(delay, SleepKind::pause);
  auto changed = stop.changed();
  auto race = std::move(sleeping) || std::move(changed);
  auto winner = co_await std::move(race);
  if (winner.index() == 0) co_return Status{};
  co_return cancelled();
}

boost::asio::awaitable<Result<records::Lease>> retry_with_backoff(nanoseconds budget, LeaseAttempt attempt,
                                                                  runtime::WatchReceiver<bool> stop,
                                                                  std::shared_ptr<ListenClock> clock,
                                                                  std::function<void()> on_network_failure) {
  std::optional<nanoseconds> delay;
  std::optional<std::uint64_t> first_service_failure;
  for (;;) {
    if (stop.borrow()) co_return cancelled();
    auto sending = attempt();
    auto limit = clock->sleep(kAttemptLimit, SleepKind::limit);
    auto changed = stop.changed();
    auto race = std::move(sending) || std::move(limit) || std::move(changed);
    auto winner = co_await std::move(race);
    if (winner.index() == 2) co_return cancelled();
    Result<records::Lease> outcome =
        winner.index() == 1 ? fail(std::string(kNetworkUnavailable)) : std::move(std::get<0>(winner));

    // The pauses run 1, 2, 4, 8, 10, 10 s. The step advances on every attempt, so network and
    // service failures share one series.
    const nanoseconds pause = delay.value_or(kFirstPause);
    delay = std::min<nanoseconds>(pause * 2, kLongestPause);
    if (outcome) co_return outcome;
    const std::string code = outcome.error();
    nanoseconds wait = pause;
    if (code == kNetworkUnavailable) {
      if (on_network_failure) on_network_failure();
    } else if (is_service_failure(code)) {
      const std::uint64_t now = clock->now_ns();
      if (!first_service_failure) first_service_failure = now;
      // A clock reading before the first failure counts as 0 elapsed; the unsigned subtraction
      // would wrap to a huge value instead.
      const auto elapsed = nanoseconds(now > *first_service_failure ? now - *first_service_failure : 0);
      if (elapsed >= budget) co_return outcome;
      // The last pause is cut to what is left of the budget. With a budget of 10 s and instant
      // failures the attempts come at 0, 1, 3, 7 and 10 s, and the failure at 10 s is returned.
      wait = std::min(pause, budget - elapsed);
    } else {
      co_return outcome;
    }
    auto waited = co_await wait_backoff_or_cancel(wait, stop, *clock);
    if (!waited) co_return fail(waited.error());
  }
}

}  // namespace tolvek::voice
