#include "voice/session/cloud_transcription.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Until the flag holds `wanted` (at once when it does), or its sender is gone.
boost::asio::awaitable<void> until_value(runtime::WatchReceiver<bool>& flag, bool wanted) {
  for (;;) {
    if (flag.borrow_and_update() == wanted) co_return;
    auto changing = flag.changed();
    if (!co_await std::move(changing)) co_return;
  }
}

// The first part of the wait: a renewal ends it (true), so does a stop; a lost lease or a closed
// renewal channel goes on to the second part (false).
boost::asio::awaitable<bool> until_renewed(runtime::WatchReceiver<std::uint64_t>& renewals,
                                           runtime::WatchReceiver<bool>& lost, runtime::WatchReceiver<bool>& stop) {
  auto renewed = renewals.changed();
  auto lost_now = until_value(lost, true);
  auto stopped = until_value(stop, true);
  auto race = std::move(renewed) || std::move(lost_now) || std::move(stopped);
  auto winner = co_await std::move(race);
  if (winner.index() == 0) co_return std::get<0>(winner);  // false: the channel closed
  co_return winner.index() == 2;
}

boost::asio::awaitable<void> recover(runtime::WatchReceiver<bool> lost, runtime::WatchReceiver<std::uint64_t> renewals,
                                     bool lease_gone, runtime::WatchReceiver<bool> stop) {
  if (!lease_gone) {
    // Named before it is awaited: g++ 12 destroys a temporary awaitable inside a co_await that
    // stands in a condition twice, which resumed a freed frame here.
    auto renewed = until_renewed(renewals, lost, stop);
    if (co_await std::move(renewed)) co_return;
  }
  auto back = until_value(lost, false);
  auto stopped = until_value(stop, true);
  auto race = std::move(back) || std::move(stopped);
  co_await std::move(race);
}

}  // namespace

boost::asio::awaitable<void> transcription_recovery_wait(ListenSharedState& state, std::string_view code,
                                                         runtime::WatchReceiver<bool> stop) {
  // Subscribed first: only renewals from now on count.
  runtime::WatchReceiver<bool> lost = state.lease_lost.subscribe();
  runtime::WatchReceiver<std::uint64_t> renewals = state.lease_renewals.subscribe();
  const bool lease_gone = code != kNetworkUnavailable || state.lease_lost.borrow();
  if (lease_gone)
    mark_lease_lost(state);
  else
    state.worker_wake.notify_one();
  auto waiting = recover(std::move(lost), std::move(renewals), lease_gone, std::move(stop));
  auto limit = state.clock->sleep(kTranscriptionRecoveryLimit, SleepKind::limit);
  auto race = std::move(waiting) || std::move(limit);
  co_await std::move(race);
}

}  // namespace tolvek::voice
