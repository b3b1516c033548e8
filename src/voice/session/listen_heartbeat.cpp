/*
 * Keeps a session's lease renewed until the session stops, finishes or fails. Each round checks
 * the lease for the delay to the next heartbeat, waits that long unless a lost lease or a wake
 * cuts it short, then sends the heartbeat, whose stored answer feeds the next check. The stop and
 * finishing flags race each of these steps, and a failed check or heartbeat is handed to
 * fail_session.
 */
#include "voice/session/listen_heartbeat.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "desktop/app.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_lease.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using std::chrono::nanoseconds;

// Sleeps in slices of at most 1 s and reads the clock again after each, so a jump of the clock is
// noticed at the next slice. A wait of 2.5 s becomes 1, 1 and 0.5 s when the sleeps are exact.
boost::asio::awaitable<void> until_deadline(ListenClock& clock, std::uint64_t deadline) {
  constexpr std::uint64_t kSliceNs = 1'000'000'000;
  for (;;) {
    const std::uint64_t now = clock.now_ns();
    if (now >= deadline) co_return;
    co_await clock.sleep(nanoseconds(std::min(deadline - now, kSliceNs)), SleepKind::slice);
  }
}

boost::asio::awaitable<void> until_lease_lost(runtime::WatchReceiver<bool>& lease_lost) {
  // A loss already marked ends the wait at once. Reading also marks the value as seen, so
  // changed() below waits for a newer one; a change to false goes round again.
  if (lease_lost.borrow_and_update()) co_return;
  for (;;) {
    auto changing = lease_lost.changed();
    if (!co_await std::move(changing)) {
      // The sender is gone: this source never ends the wait.
      runtime::Notify never;
      co_await never.notified();
    }
    if (lease_lost.borrow_and_update()) co_return;
  }
}

boost::asio::awaitable<Result<TimeSpan>> check_current_lease(ListenSharedState& state) {
  ListenClock& clock = *state.clock;
  auto checking =
      state.lease.with_locked([&clock](const records::Lease& lease) { return check_listen_lease(lease, clock.now_ns()); });
  co_return co_await std::move(checking);
}

bool flagged(const runtime::WatchReceiver<bool>& stop, const runtime::WatchReceiver<bool>& finishing) {
  return stop.borrow() || finishing.borrow();
}

}  // namespace

boost::asio::awaitable<void> wait_until_heartbeat_due(ListenSharedState& state, records::TimeSpan delay,
                                                      runtime::WatchReceiver<bool>& lease_lost) {
  const std::uint64_t deadline = add_span_saturating(state.clock->now_ns(), delay);
  auto timed = until_deadline(*state.clock, deadline);
  auto lost = until_lease_lost(lease_lost);
  auto woken = state.worker_wake.notified();
  auto race = std::move(timed) || std::move(lost) || std::move(woken);
  // The winner is not reported, because the caller goes on to the heartbeat whichever source ended
  // the wait.
  co_await std::move(race);
}

boost::asio::awaitable<void> send_listen_heartbeat(desktop::App& app, std::shared_ptr<ListenSharedState> state,
                                                   runtime::WatchReceiver<bool> stop,
                                                   runtime::WatchReceiver<bool> finishing, ListenFailure fail_session) {
  // Subscribed once, so that a loss marked while a heartbeat is checked or sent is seen by the next wait.
  runtime::WatchReceiver<bool> lease_lost = state->lease_lost.subscribe();
  for (;;) {
    if (flagged(stop, finishing)) co_return;
    // A placeholder: the checked delay replaces it before it is read.
    Result<TimeSpan> delay = fail(std::string());
    {
      auto stopping = stop.changed();
      auto finishing_changed = finishing.changed();
      auto checking = check_current_lease(*state);
      auto race = std::move(stopping) || std::move(finishing_changed) || std::move(checking);
      auto winner = co_await std::move(race);
      // Any change of either flag ends the loop, whatever its new value.
      if (winner.index() != 2) co_return;
      delay = std::move(std::get<2>(winner));
    }
    if (flagged(stop, finishing)) co_return;
    if (!delay) {
      co_await fail_session(delay.error());
      co_return;
    }
    {
      auto stopping = stop.changed();
      auto finishing_changed = finishing.changed();
      auto waiting = wait_until_heartbeat_due(*state, *delay, lease_lost);
      auto race = std::move(stopping) || std::move(finishing_changed) || std::move(waiting);
      auto winner = co_await std::move(race);
      if (winner.index() != 2) co_return;
    }
    if (finishing.borrow()) co_return;
    Status renewed;
    {
      auto stopping = stop.changed();
      auto finishing_changed = finishing.changed();
      std::string action(kHeartbeat);
      auto sending = apply_session_response(app, *state, std::move(action), false);
      // Losing this race cancels the send, but a request already noted as pending stays so and is
      // repeated before the next control request.
      auto race = std::move(stopping) || std::move(finishing_changed) || std::move(sending);
      auto winner = co_await std::move(race);
      if (winner.index() != 2) co_return;
      renewed = std::move(std::get<2>(winner));
    }
    // Read before the error, so a heartbeat that fails while the session is stopping or finishing
    // is not reported as a session failure.
    if (flagged(stop, finishing)) co_return;
    if (!renewed) {
      co_await fail_session(renewed.error());
      co_return;
    }
  }
}

}  // namespace tolvek::voice
