/*
 * Takes a running session out of the store and winds it down. The taking is one short step under
 * the state lock that moves the record into a local optional and empties s.running, so a second
 * ending finds nothing and the slow steps work on the local record without that lock. The stop
 * signal is raised before the capture is awaited, and the end confirmation follows both.
 * stop_listen and stop_listen_for_sign_out share stop_listen_on_account_change and differ in how
 * they confirm; fail_listen_session and end_listen_and_reset_status first match a session id. The
 * remaining functions serve a session that goes on running.
 */
#include "voice/session/listen_stop.hpp"

#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_end.hpp"
#include "voice/session/session_diagnostics.hpp"

namespace tolvek::voice {
namespace {

// Awaitables are named before they are awaited: g++ 12 destroys temporaries inside a co_await twice.
boost::asio::awaitable<void> stop_capture(desktop::App& app, RunningListenSession& session) {
  // capture_slot is dereferenced unchecked, so it must be set. The session is held by reference,
  // so the caller has to keep the record alive until this finishes.
  auto stopping = await_listen_stopped(app, take_listen_workers(*session.capture_slot));
  co_await std::move(stopping);
}

boost::asio::awaitable<void> emit_current(desktop::App& app, VoiceStore& store) {
  // The status is cloned under the lock and emitted after the lock is released, so what is shown
  // is a snapshot of that moment.
  auto reading = store.state.with_locked([](const VoiceState& s) { return clone_voice_status(s.status); });
  const VoiceStatus copy = co_await std::move(reading);
  (void)emit_voice_status_changed(app, copy);
}

boost::asio::awaitable<void> confirm_taken(desktop::App& app, const VoiceStore& store, RunningListenSession& session,
                                           bool without_platform_lock) {
  // confirm_end is an optional hook; without one the session ends locally and nothing is
  // confirmed.
  if (!store.confirm_end) co_return;
  auto confirming = store.confirm_end(app, session, without_platform_lock);
  co_await std::move(confirming);
}

// Holds the store and the session by shared pointer in its own frame. confirm_taken works on plain
// references, which would dangle once a sign-out stops waiting and its locals are gone.
boost::asio::awaitable<void> confirm_owned(desktop::App& app, std::shared_ptr<VoiceStore> store,
                                           std::shared_ptr<RunningListenSession> session) {
  auto confirming = confirm_taken(app, *store, *session, true);
  co_await std::move(confirming);
}

}  // namespace

boost::asio::awaitable<StoppedListen> stop_listen_on_account_change(desktop::App& app, std::shared_ptr<VoiceStore> store) {
  // Bumped before queueing for operation_lock, so that a start in progress can see the stop while
  // this coroutine is still waiting.
  store->bump_stop_generation();
  // Held until this coroutine returns, over the capture stop and the new status, so no other
  // holder of the lock can work on a half-stopped session.
  auto operation = co_await store->operation_lock.lock();
  std::optional<RunningListenSession> taken;
  auto taking = store->state.with_locked([&taken](VoiceState& s) {
    if (s.running) taken.emplace(std::move(*s.running));
    // Moving out of an optional leaves it engaged with an emptied value. Without the reset, later
    // callers would take that husk for a running session.
    s.running.reset();
  });
  co_await std::move(taking);
  if (taken) {
    raise_listen_stop(*taken);
    auto stopping = stop_capture(app, *taken);
    co_await std::move(stopping);
  }
  // Reached with or without a running session, so a stop also clears a leftover error or
  // transcript from the stored status.
  const VoiceStatus fresh = apply_voice_configuration(default_voice_status(), app);
  auto installing = store->state.with_locked([&fresh](VoiceState& s) { s.status = clone_voice_status(fresh); });
  co_await std::move(installing);
  StoppedListen stopped{fresh, std::move(taken)};
  // The fresh status is already stored here. A failed emit replaces just the returned result, and
  // the taken session still reaches the caller, who must confirm its end.
  if (auto emitted = emit_voice_status_changed(app, fresh); !emitted) stopped.status = fail(emitted.error());
  co_return stopped;
}

boost::asio::awaitable<Result<VoiceStatus>> stop_listen(desktop::App& app, std::shared_ptr<VoiceStore> store) {
  auto stopping = stop_listen_on_account_change(app, store);
  StoppedListen stopped = co_await std::move(stopping);
  // operation_lock was released when the stop above returned, so the confirmation does not hold up
  // the next start. Its outcome does not change the status returned here.
  if (stopped.taken) (void)start_end_confirmation(app, *store, std::move(*stopped.taken), false);
  co_return std::move(stopped.status);
}

boost::asio::awaitable<Status> stop_listen_for_sign_out(desktop::App& app) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return Status{};
  auto stopping = stop_listen_on_account_change(app, store);
  StoppedListen stopped = co_await std::move(stopping);
  if (stopped.taken) {
    // Moved to shared ownership because the confirmation may still be using the record after the
    // bounded wait below has given up.
    auto session = std::make_shared<RunningListenSession>(std::move(*stopped.taken));
    // Owned by the worker pool, so that the program's end still drains it; only the wait is bounded.
    auto confirmation = app.workers().spawn_owned(confirm_owned(app, store, session));
    // The result of the wait is dropped: a confirmation that fails or takes longer than 4 s does
    // not turn the sign-out into an error.
    auto joined = runtime::with_timeout(confirmation.join(), kSignOutEndWait);
    (void)co_await std::move(joined);
  }
  if (!stopped.status) co_return fail(stopped.status.error());
  co_return Status{};
}

boost::asio::awaitable<void> fail_listen_session(desktop::App& app, std::string session_id, std::string code) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return;
  std::optional<RunningListenSession> taken;
  auto failing = store->state.with_locked([&](VoiceState& s) {
    // The id is compared under the same lock that takes the record, so a late failure from an
    // earlier session cannot end its successor. Telemetry is recorded after this check, hence
    // once, by the ending that wins.
    if (!s.running || s.running->id != session_id) return;
    record_voice_telemetry(app, session_id, kPhaseError, code, true);
    taken.emplace(std::move(*s.running));
    s.running.reset();
    VoiceStatus failed = default_voice_status();
    failed.phase = std::string(kPhaseError);
    failed.error = code;
    // Copied out of the old status before the assignment below overwrites it; fields not set here
    // fall back to their defaults.
    failed.transcript = s.status.transcript;
    failed.demo_scenario_id = s.status.demo_scenario_id;
    failed.ai_configured = platform::platform_is_configured(app);
    failed.cloud_configured = platform::platform_is_configured(app);
    failed.active = false;
    s.status = std::move(failed);
  });
  co_await std::move(failing);
  if (!taken) co_return;
  raise_listen_stop(*taken);
  auto stopping = stop_capture(app, *taken);
  co_await std::move(stopping);
  // Shows whatever the store holds by now, which may no longer be the failed status if something
  // else wrote to it during the capture stop.
  auto shown = emit_current(app, *store);
  co_await std::move(shown);
  auto confirming = confirm_taken(app, *store, *taken, false);
  co_await std::move(confirming);
  // The record is destroyed before the second emit. The status is then read afresh, since it may
  // have changed while the confirmation was awaited.
  taken.reset();
  auto shown_again = emit_current(app, *store);
  co_await std::move(shown_again);
}

boost::asio::awaitable<void> end_listen_and_reset_status(desktop::App& app, std::string session_id,
                                                         std::optional<std::string> reason) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return;
  VoiceStatus fresh = apply_voice_configuration(default_voice_status(), app);
  fresh.stop_reason = std::move(reason);
  std::optional<RunningListenSession> taken;
  {
    // The enclosing block frees this lock before the confirmation, so a new start or stop need not
    // wait for that exchange to finish.
    auto operation = co_await store->operation_lock.lock();
    auto taking = store->state.with_locked([&](VoiceState& s) {
      if (!s.running || s.running->id != session_id) return;
      // Status and record change in one locked step, so no reader sees the idle status beside a
      // running session. On an id mismatch neither is touched.
      s.status = std::move(fresh);
      taken.emplace(std::move(*s.running));
      s.running.reset();
    });
    co_await std::move(taking);
    if (!taken) co_return;
    raise_listen_stop(*taken);
    auto stopping = stop_capture(app, *taken);
    co_await std::move(stopping);
    // Cloned and emitted inside the state lock, so no other status can be stored between reading
    // this one and showing it.
    auto showing = store->state.with_locked(
        [&app](const VoiceState& s) { (void)emit_voice_status_changed(app, clone_voice_status(s.status)); });
    co_await std::move(showing);
  }
  auto confirming = confirm_taken(app, *store, *taken, false);
  co_await std::move(confirming);
}

boost::asio::awaitable<std::shared_ptr<ListenSharedState>> running_listen_session_by_id(desktop::App& app,
                                                                                        std::string session_id) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return nullptr;
  // The return type is spelled out because nullptr and the shared pointer would deduce
  // differently. The caller gets shared ownership, so the state stays valid even if an ending
  // takes the session right afterwards.
  auto finding = store->state.with_locked([&session_id](const VoiceState& s) -> std::shared_ptr<ListenSharedState> {
    if (!s.running || s.running->id != session_id) return nullptr;
    return shared_state_of(*s.running);
  });
  co_return co_await std::move(finding);
}

boost::asio::awaitable<void> update_status_with_transcript(desktop::App& app, std::string session_id, std::string text,
                                                           bool hold) {
  auto store = app.managed<VoiceStore>();
  if (!store) co_return;
  auto updating = store->state.with_locked([&](VoiceState& s) {
    std::optional<VoiceStatus> changed;
    // The order of the conditions matters: status_begin_listening changes the status, so it must
    // run last, after the session is known to match.
    if (s.running && s.running->id == session_id && status_begin_listening(s.status, hold, text))
      changed = clone_voice_status(s.status);
    return changed;
  });
  const std::optional<VoiceStatus> changed = co_await std::move(updating);
  if (changed) (void)emit_voice_status_changed(app, *changed);
}

// The pointer is dereferenced without a check, so state must not be null; holding it by value
// keeps it alive while the request is under way.
boost::asio::awaitable<Status> renew_listen_lease(desktop::App& app, std::shared_ptr<ListenSharedState> state) {
  auto renewing = apply_session_response(app, *state, std::string(kHeartbeat), false);
  co_return co_await std::move(renewing);
}

}  // namespace tolvek::voice
