/*
 * Takes a Listen from a session id to a platform session with lease time left and a running
 * heartbeat. open_listen_session makes the entry checks and hands over to open_checked, which
 * calls create_listen_session, reads the limit, installs the shared state and spawns the
 * heartbeat. Creation runs under the recovery lock: it settles the recorded session, writes the
 * new record, and then sends the request. Failures after the shared state exists send an "end"
 * request before the error is returned.
 */
#include "voice/session/listen_opening.hpp"

#include <limits>

#include "base/fs.hpp"
#include "desktop/app.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_backoff.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_recovery.hpp"

namespace tolvek::voice {
namespace {

// With these codes the recorded id is treated as having no session to end, so the recovery record
// can go. After other errors the session may still exist.
bool refuses_session(const std::string& code) {
  return code == kDemoExhausted || code == kListenAlreadyActive || code == kDemoScenarioUnavailable;
}

// Creation, under the recovery lock: the new session's shared state, or an error code.
boost::asio::awaitable<Result<std::shared_ptr<ListenSharedState>>> create_listen_session(desktop::App& app,
                                                                                         const ListenOpening& opening,
                                                                                         base::Uuid session) {
  base::FileSystem& fs = base::posix_file_system();
  auto recovery_guard = co_await listen_recovery_lock().lock();
  // The stop flag is read again here because the wait for the lock may have been long. The same
  // holds after settling, which talks to the platform.
  if (opening.stop_flag.borrow()) co_return fail(std::string(kActionCancelled));
  const std::filesystem::path path = listen_session_recovery_path(opening.app_data_dir, opening.owner);
  // Every awaited call is named first: g++ 12 destroys the temporaries of a co_await expression twice,
  // which releases the copies made for the call (receivers, pointers, the hook) twice.
  auto settling = settle_listen_recovery(app, path, opening.owner);
  auto settled = co_await std::move(settling);
  if (!settled) co_return fail(settled.error());
  if (opening.stop_flag.borrow()) co_return fail(std::string(kActionCancelled));
  // The record must be on disk before the request goes out. A run that stops between the two then
  // leaves a name to settle, not an open session nobody knows of.
  if (!write_listen_recovery(fs, path, records::PendingSession{session, opening.demo_scenario_id}))
    co_return fail(std::string(kListenRecoveryStorageError));

  // Read before the first attempt and later used as the lease's received_at, so request and retry
  // time counts against the lease. If the request starts at 100 s and a 60-second lease arrives at
  // 103 s, 57 seconds are left, not 60.
  const std::uint64_t started_at = opening.clock->now_ns();
  opening.lease_clock->deadline.store(0);
  desktop::App* app_ptr = &app;
  const base::Uuid owner = opening.owner;
  const std::optional<std::string> demo = opening.demo_scenario_id;
  LeaseAttempt attempt = [app_ptr, owner, session, demo]() {
    return create_session_request(*app_ptr, owner, session, demo);
  };
  std::shared_ptr<LeaseClock> lease_clock = opening.lease_clock;
  // Built and named before the await: g++ 12 destroys the temporaries of a co_await expression twice,
  // which corrupted the heap after a refused creation.
  std::function<void()> on_network = [lease_clock] { lease_clock->deadline.store(0); };
  auto retrying = retry_with_backoff(std::chrono::seconds(10), std::move(attempt), opening.stop_flag, opening.clock,
                                     std::move(on_network));
  auto created = co_await std::move(retrying);
  if (!created) {
    const std::string code = created.error();
    // The recovery lock is still held here. Codes that match neither branch leave the record in
    // place for the next opening to settle.
    if (refuses_session(code)) {
      if (!clear_listen_recovery(fs, path, session)) co_return fail(std::string(kListenRecoveryStorageError));
    } else if (code == kActionCancelled || code == kNetworkUnavailable || code == kPlatformUnavailable) {
      // The session may exist on the platform without our knowing: close it now if it does.
      auto settling_again = settle_listen_recovery(app, path, opening.owner);
      (void)co_await std::move(settling_again);
    }
    co_return fail(code);
  }
  records::Lease lease = std::move(*created);
  lease.received_at = started_at;
  if (lease.session_id != session) co_return fail(std::string(kInvalidLease));
  if (lease.control_seq != 0) {
    // A session that has been used already is not ours to continue.
    if (lease.control_seq < std::numeric_limits<std::uint64_t>::max() && lease.status != "ended") {
      auto ending = end_session_request(app, opening.owner, session, lease.control_seq + 1);
      auto ended = co_await std::move(ending);
      if (ended && !clear_listen_recovery(fs, path, session)) co_return fail(std::string(kListenRecoveryStorageError));
    }
    co_return fail(std::string(kInvalidLease));
  }

  auto state = std::make_shared<ListenSharedState>(lease, path, opening.lease_clock, opening.stop_flag,
                                                   opening.finishing_flag, session, opening.owner, opening.clock);
  // Leaves the loop with the state once the lease has time left, or with an error. A lease without
  // time left is renewed by a heartbeat and then checked afresh.
  for (;;) {
    ListenClock& clock = *state->clock;
    auto reading = state->lease.with_locked(
        [&clock](const records::Lease& lease) { return listen_limit_error(lease, clock.now_ns()); });
    const Result<TimeSpan> left = co_await std::move(reading);
    if (!left) {
      std::string end(kEnd);
      (void)co_await apply_session_response(app, *state, std::move(end), false);
      co_return fail(left.error());
    }
    if (*left != TimeSpan{}) {
      const std::uint64_t now = state->clock->now_ns();
      // The start moves only when the earlier deadline is no longer ahead, so an unbroken stretch
      // of lease keeps its first start. With now at 5 s and 20 s left, the deadline becomes 25 s.
      if (state->lease_clock->deadline.load() <= now) state->lease_clock->start.store(now);
      state->lease_clock->deadline.store(add_span_saturating(now, *left));
      co_return state;
    }
    std::string heartbeat(kHeartbeat);
    auto renewed = co_await apply_session_response(app, *state, std::move(heartbeat), false);
    if (!renewed) {
      std::string end(kEnd);
      (void)co_await apply_session_response(app, *state, std::move(end), false);
      co_return fail(renewed.error());
    }
  }
}

}  // namespace

// A function-local static gives the whole process one lock, built on first use.
runtime::Mutex& listen_recovery_lock() {
  static runtime::Mutex lock;
  return lock;
}

// Takes no lock itself, so the caller must hold listen_recovery_lock, as create_listen_session
// does. Creation is requested again with the recorded id, and the answer's status and control_seq
// tell whether and with which number to end it.
boost::asio::awaitable<Status> settle_listen_recovery(desktop::App& app, std::filesystem::path recovery_path,
                                                      base::Uuid owner) {
  base::FileSystem& fs = base::posix_file_system();
  auto read = read_listen_recovery(fs, recovery_path);
  std::optional<records::PendingSession> record = CO_TRY(std::move(read));
  if (!record) co_return Status{};
  auto creating = create_session_request(app, owner, record->id, record->demo_scenario_id);
  auto created = co_await std::move(creating);
  if (!created) {
    if (!refuses_session(created.error())) co_return fail(created.error());
  } else {
    if (created->session_id != record->id) co_return fail(std::string(kInvalidLease));
    if (created->status != "ended") {
      if (created->control_seq == std::numeric_limits<std::uint64_t>::max())
        co_return fail(std::string(kInvalidSequence));
      auto ending = end_session_request(app, owner, record->id, created->control_seq + 1);
      auto ended = co_await std::move(ending);
      if (!ended) co_return fail(ended.error());
    }
  }
  if (!clear_listen_recovery(fs, recovery_path, record->id)) co_return fail(std::string(kListenRecoveryStorageError));
  co_return Status{};
}

namespace {

boost::asio::awaitable<Result<OpenedListenSession>> refused_opening(std::string code) { co_return fail(std::move(code)); }

// The opening is held behind a pointer: a coroutine that takes a large record by value destroys it
// twice when g++ 12 builds it.
boost::asio::awaitable<Result<OpenedListenSession>> open_checked(desktop::App& app,
                                                                 std::shared_ptr<ListenOpening> held,
                                                                 base::Uuid session) {
  ListenOpening& opening = *held;
  auto creating = create_listen_session(app, opening, session);
  auto created = co_await std::move(creating);
  std::shared_ptr<ListenSharedState> state = CO_TRY(std::move(created));

  auto reading = state->lease.with_locked([](const records::Lease& lease) { return lease_expiry(lease); });
  Result<std::optional<LeaseExpiry>> limit = co_await std::move(reading);
  if (!limit) {
    std::string end(kEnd);
    (void)co_await apply_session_response(app, *state, std::move(end), false);
    co_return fail(std::string(kInvalidLease));
  }
  auto installing = opening.install(state);
  // When the running record has moved on, the fresh session has no holder and is ended here. The
  // caller sees a cancellation, or the end request's error if that failed too.
  if (!co_await std::move(installing)) {
    std::string end(kEnd);
    auto ended = co_await apply_session_response(app, *state, std::move(end), false);
    co_return fail(ended ? std::string(kActionCancelled) : ended.error());
  }
  // Spawned after the install, so no heartbeat runs for a session that was turned away. The task
  // is detached and shares ownership of the state.
  runtime::spawn_on(app.workers().executor(),
                    send_listen_heartbeat(app, state, opening.stop_flag, opening.finishing_flag, opening.fail_session))
      .detach();
  co_return OpenedListenSession{state, std::move(*limit)};
}

}  // namespace

// The entry checks run before any coroutine holds the opening, so that a refused opening never
// completes a coroutine that owns it without having suspended.
boost::asio::awaitable<Result<OpenedListenSession>> open_listen_session(desktop::App& app, ListenOpening opening) {
  // A plain function, not a coroutine: these checks run at the call itself, before the result is
  // awaited.
  if (opening.stop_flag.borrow()) return refused_opening(std::string(kActionCancelled));
  auto parsed = base::parse_uuid_hyphenated(opening.session_id);
  if (!parsed) return refused_opening(std::string(kInvalidSession));
  return open_checked(app, std::make_shared<ListenOpening>(std::move(opening)), *parsed);
}

}  // namespace tolvek::voice
