/*
 * Builds the shared state from the creating lease and ends its validity on demand. Tasks learn of
 * a loss from the lease clock's deadline or the `lease_lost` watch.
 */
#include "voice/session/listen_shared_state.hpp"

#include "voice/session/listen_lease.hpp"

namespace tolvek::voice {

// Members are initialised in declaration order and `clock` is declared last, so `listen_clock` is
// still valid when both windows read the time from it.
ListenSharedState::ListenSharedState(records::Lease first_lease, std::filesystem::path recovery,
                                     std::shared_ptr<LeaseClock> clock_words, runtime::WatchReceiver<bool> stop,
                                     runtime::WatchReceiver<bool> end, base::Uuid session, base::Uuid account,
                                     std::shared_ptr<ListenClock> listen_clock)
    : recovery_path(std::move(recovery)),
      lease_clock(std::move(clock_words)),
      stop_flag(std::move(stop)),
      end_signal(std::move(end)),
      lease_lost(runtime::make_watch(false).first),
      lease_renewals(runtime::make_watch(std::uint64_t{0}).first),
      session_uuid(session),
      owner(account),
      lease(first_lease),
      event_seq(first_lease.event_seq),
      pending_control(std::nullopt),
      classification_window(lease_window_expiries(first_lease.classification_ages_ms, listen_clock->now_ns())),
      auto_answer_window(lease_window_expiries(first_lease.auto_answer_ages_ms, listen_clock->now_ns())),
      clock(std::move(listen_clock)) {}

void mark_lease_lost(ListenSharedState& state) {
  // The deadline goes first, so a task woken by `lease_lost` does not still find the old one.
  state.lease_clock->deadline.store(0);
  if (!state.lease_lost.borrow()) state.lease_lost.send(true);
}

}  // namespace tolvek::voice
