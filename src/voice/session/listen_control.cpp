/*
 * Sends the numbered control requests of an open session and applies their answers to its shared
 * state. apply_session_response takes the control lock, settles a request left pending, sends the
 * new one through post_session_action, stores the answered lease and then runs the effect of the
 * action. A request is noted as pending before it is sent and cleared after its lease is stored,
 * so a failed or cancelled send is repeated under the same number. The two requests that create or
 * end a session directly use neither the lock nor the stored state.
 */
#include "voice/session/listen_control.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <limits>

#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "voice/session/listen_backoff.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_lease.hpp"
#include "voice/session/listen_recovery.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

std::string session_path(const base::Uuid& session, std::string_view action) {
  return "sessions/" + base::to_string(session) + "/" + std::string(action);
}

// The stored lease supplies the next control number, so an answer for another session or number
// must not replace it.
bool answers(const records::Lease& answer, const ListenSharedState& state, std::uint64_t seq) {
  return answer.session_id == state.session_uuid && answer.control_seq == seq;
}

// The answer becomes the current lease, its durations counted from the request's first send.
boost::asio::awaitable<void> store_lease(ListenSharedState& state, records::Lease answer, std::uint64_t issued_at) {
  answer.received_at = issued_at;
  auto storing = state.lease.with_locked([&answer](records::Lease& lease) { lease = std::move(answer); });
  co_await std::move(storing);
}

// The heartbeat's effect on the session once its lease is stored.
boost::asio::awaitable<Status> publish_lease_refresh(ListenSharedState& state) {
  ListenClock& clock = *state.clock;
  auto reading = state.lease.with_locked(
      [&clock](const records::Lease& lease) { return listen_limit_error(lease, clock.now_ns()); });
  const Result<TimeSpan> left = co_await std::move(reading);
  if (!left) co_return fail(left.error());
  const std::uint64_t now = state.clock->now_ns();
  // The start moves only when the old deadline has passed, so the comparison must come before the
  // new deadline is stored. With 60 s left at 50 s, an old deadline of 70 s keeps the start and
  // becomes 110 s; one of 40 s also moves the start to 50 s.
  if (state.lease_clock->deadline.load() <= now) state.lease_clock->start.store(now);
  state.lease_clock->deadline.store(add_span_saturating(now, *left));
  const bool lapsed = *left == TimeSpan{};
  // Sent only on a real change, so renewing a lease that was not lost wakes nobody waiting on this
  // flag.
  if (state.lease_lost.borrow() != lapsed) state.lease_lost.send(lapsed);
  state.lease_renewals.send(state.lease_renewals.borrow() + 1);
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<Result<records::Lease>> post_session_action(desktop::App& app, ListenSharedState& state,
                                                                   std::string path_action, std::string request_kind,
                                                                   std::uint64_t seq, bool platform_lock_held) {
  std::string path = session_path(state.session_uuid, path_action);
  boost::json::object body{{"seq", seq}};
  // request_kind is the action the caller wants, path_action the one being sent. They can differ
  // for a pending request: a lost "pause" resent ahead of a heartbeat gets the retries, while a
  // lost heartbeat resent ahead of "end" is sent once.
  if (request_kind != kHeartbeat) {
    co_return co_await platform::send_platform_voice_request(app, std::move(path), std::move(body), state.owner,
                                                             platform_lock_held);
  }
  runtime::WatchReceiver<bool> end_signal = state.end_signal;
  if (end_signal.borrow()) co_return fail(std::string(kActionCancelled));
  ListenClock& clock = *state.clock;
  auto reading = state.lease.with_locked(
      [&clock](const records::Lease& lease) { return lease_time_remaining(lease, clock.now_ns()); });
  const TimeSpan left = co_await std::move(reading);
  // A lease with 45 s left allows 45 s of service failures; one with 3 s left still allows 10 s.
  const auto budget = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(span_nanos_saturating(left)),
                                                        std::chrono::seconds(10));
  desktop::App* app_ptr = &app;
  const base::Uuid owner = state.owner;
  LeaseAttempt attempt = [app_ptr, path, body, owner]() {
    return platform::send_platform_voice_request(*app_ptr, path, body, owner, false);
  };
  ListenSharedState* shared = &state;
  // The end signal abandons the retries, and the caller's return then frees the control lock for a
  // waiting "end". The abandoned heartbeat stays pending.
  auto retrying = retry_with_backoff(budget, std::move(attempt), state.stop_flag, state.clock,
                                     [shared] { mark_lease_lost(*shared); });
  auto ending = end_signal.changed();
  auto race = std::move(retrying) || std::move(ending);
  auto winner = co_await std::move(race);
  if (winner.index() == 1) co_return fail(std::string(kActionCancelled));
  co_return std::move(std::get<0>(winner));
}

boost::asio::awaitable<Status> apply_session_response(desktop::App& app, ListenSharedState& state, std::string action,
                                                      bool platform_lock_held) {
  // Held to the end: the control requests of a session go out one at a time.
  auto control = co_await state.pending_control.lock();
  std::optional<PendingControl>& pending = *control;
  bool done = false;
  if (pending) {
    // A copy, because held.action is still read after pending has been reset.
    const PendingControl held = *pending;
    auto resent = co_await post_session_action(app, state, held.action, action, held.control_seq, platform_lock_held);
    records::Lease answer = CO_TRY(std::move(resent));
    // Returning here leaves the request pending, so the next control request sends it again first.
    if (!answers(answer, state, held.control_seq)) co_return fail(std::string(kInvalidLease));
    co_await store_lease(state, std::move(answer), held.issued_at);
    pending.reset();
    // A lost request of the same kind stands for this one; a heartbeat always renews afresh.
    done = held.action == action && action != kHeartbeat;
  }
  // After a lost "pause" with number 7, another "pause" only resends 7, while an "end" resends 7
  // and then goes out as 8.
  if (!done) {
    struct NextRequest {
      std::uint64_t seq = 0;
      bool already_ended = false;
      bool out_of_sequence = false;
    };
    auto reading = state.lease.with_locked([&action](const records::Lease& lease) {
      NextRequest next;
      // Tested before the number, so ending an ended session needs no request even when no number
      // is left.
      if (action == kEnd && lease.status == "ended") {
        next.already_ended = true;
      } else if (lease.control_seq == std::numeric_limits<std::uint64_t>::max()) {
        next.out_of_sequence = true;
      } else {
        next.seq = lease.control_seq + 1;
      }
      return next;
    });
    const NextRequest next = co_await std::move(reading);
    if (next.out_of_sequence) co_return fail(std::string(kInvalidSequence));
    const std::uint64_t seq = next.seq;
    if (!next.already_ended) {
      // Recorded before the send, since a cancellation during that wait runs no later line here.
      // The time is kept too, so a resend still counts the lease from the first send.
      pending = PendingControl{action, seq, state.clock->now_ns()};
      const std::uint64_t issued_at = pending->issued_at;
      auto sent = co_await post_session_action(app, state, action, action, seq, platform_lock_held);
      records::Lease answer = CO_TRY(std::move(sent));
      if (!answers(answer, state, seq)) co_return fail(std::string(kInvalidLease));
      co_await store_lease(state, std::move(answer), issued_at);
      pending.reset();
    }
  }
  // Also reached when a resend or an already ended lease made a new request needless, so the
  // recovery record is cleared then as well.
  if (action == kEnd) {
    auto cleared = clear_listen_recovery(base::posix_file_system(), state.recovery_path, state.session_uuid);
    if (!cleared) co_return fail(cleared.error());
  } else if (action == kHeartbeat) {
    auto refreshed = co_await publish_lease_refresh(state);
    if (!refreshed) co_return fail(refreshed.error());
  }
  co_return Status{};
}

boost::asio::awaitable<Result<records::Lease>> create_session_request(desktop::App& app, base::Uuid owner,
                                                                      base::Uuid session,
                                                                      std::optional<std::string> demo_scenario_id) {
  boost::json::object body{{"id", base::to_string(session)}};
  std::string path = "sessions";
  if (demo_scenario_id) {
    body["scenario_id"] = *demo_scenario_id;
    path = "listen-demo/sessions";
  }
  co_return co_await platform::send_platform_voice_request(app, std::move(path), std::move(body), owner, false);
}

// Sends the caller's number as it is and drops the returned lease.
boost::asio::awaitable<Status> end_session_request(desktop::App& app, base::Uuid owner, base::Uuid session,
                                                   std::uint64_t seq) {
  std::string path = session_path(session, kEnd);
  boost::json::object body{{"seq", seq}};
  auto ended = co_await platform::send_platform_voice_request(app, std::move(path), std::move(body), owner, false);
  if (!ended) co_return fail(ended.error());
  co_return Status{};
}

}  // namespace tolvek::voice
