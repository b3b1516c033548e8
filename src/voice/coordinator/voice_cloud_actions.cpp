/*
 * Runs a Listen session's cloud actions: holds them to a rate limit for each window, keeps their
 * state in files and repeats attempts after failures that may pass. The binding function puts
 * three operations on the host, which share one binding. A run goes through the retry loop, where
 * an attempt looks for a stored result, writes a marker, asks the platform and stores what comes
 * back. Waiting for a slot does not take it: an admission counts only once it is recorded.
 */
#include "voice/coordinator/voice_cloud_actions.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <thread>

#include "base/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "voice/session/listen_backoff.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/session/voice_failures.hpp"

namespace tolvek::voice {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// The limit read in await_rate_limit_slot is chosen by the same test; the two must agree, or a
// window is held to the other one's limit.
runtime::Guarded<std::vector<std::uint64_t>>& window_of(ListenSharedState& session, VoiceWindow window) {
  return window == VoiceWindow::question_detection ? session.classification_window : session.auto_answer_window;
}

}  // namespace

Result<std::uint64_t> admission_wait(std::vector<std::uint64_t>& window, std::uint64_t limit, std::uint64_t now) {
  if (limit == 0) return fail(std::string(kInvalidRateLimit));
  // Entries are appended in expiry order: the expired ones are at the front.
  auto live = std::find_if(window.begin(), window.end(), [now](std::uint64_t expiry) { return expiry > now; });
  window.erase(window.begin(), live);
  if (window.size() < limit) return std::uint64_t{0};
  // A limit of 0 was refused above, so a full window has a front entry. With limit 2, expiries at
  // 70 s and 80 s and a clock at 65 s, the wait is 5 s; at 70 s the first entry counts as expired,
  // one is left and the answer is zero. Surviving entries lie strictly after `now`, so a full
  // window never answers zero.
  return window.front() - now;
}

boost::asio::awaitable<Status> await_rate_limit_slot(ListenSharedState& session, VoiceWindow window,
                                                     StopSignal& stop) {
  // The end of a sleep is not yet an admission: the limit and the window are read again, since
  // another action may have entered or the lease may have changed meanwhile.
  for (;;) {
    if (stop.borrow()) co_return cancelled();
    std::uint64_t limit = 0;
    {
      auto reading = session.lease.with_locked([window](const records::Lease& lease) {
        return window == VoiceWindow::question_detection ? lease.classification_limit : lease.auto_answer_limit;
      });
      // The lease's lock may be held elsewhere, so waiting for it is raced against the stop. The
      // || operator ends with the side that finishes first and cancels the other; index 1 is the
      // stop.
      auto stopped = runtime::raised(stop);
      auto race = std::move(reading) || std::move(stopped);
      auto winner = co_await std::move(race);
      if (winner.index() == 1) co_return cancelled();
      limit = std::get<0>(winner);
    }
    ListenClock& clock = *session.clock;
    // The clock is read inside the lock, so time spent waiting for the lock is not counted into
    // the answer.
    auto admitting = window_of(session, window).with_locked(
        [limit, &clock](std::vector<std::uint64_t>& expiries) { return admission_wait(expiries, limit, clock.now_ns()); });
    const Result<std::uint64_t> wait = co_await std::move(admitting);
    if (!wait) co_return fail(wait.error());
    if (*wait == 0) co_return Status{};
    auto sleeping = session.clock->sleep(std::chrono::nanoseconds(*wait), SleepKind::pause);
    auto stopped = runtime::raised(stop);
    auto race = std::move(sleeping) || std::move(stopped);
    auto winner = co_await std::move(race);
    if (winner.index() == 1) co_return cancelled();
  }
}

void record_rate_limit_admission(ListenSharedState& session, VoiceWindow window) {
  auto& guarded = window_of(session, window);
  ListenClock& clock = *session.clock;
  // The expiry is computed with the lock held, which keeps the entries in expiry order when
  // several callers append; admission_wait relies on that order. A busy lock is tried again after
  // yielding the thread.
  while (!guarded.try_with_locked(
      [&clock](std::vector<std::uint64_t>& expiries) { expiries.push_back(clock.now_ns() + kAdmissionSpanNs); }))
    std::this_thread::yield();
}

// Repeated attempts must use the same request id, because the files found under it decide the
// path: a stored result ends the attempt early, and an existing marker turns the start into a
// resume.
boost::asio::awaitable<Result<records::ActionSnapshot>> run_voice_action_attempt(
    const VoiceActionFiles& files, const records::ActionRequest& request,
    const std::optional<records::VoiceRecovery>& recovery, StopSignal& stop, const StreamDeltaHandler& on_delta,
    const VoicePlatformRun& platform_run) {
  base::FileSystem& fs = *files.fs;
  const std::filesystem::path dir = cloud_actions::owner_actions_dir(files.data_dir, files.owner);
  if (!base::create_directories(fs, dir)) co_return fail(std::string(base::kActionStorageUnavailable));
  const std::filesystem::path marker = cloud_actions::pending_marker_path(files.data_dir, files.owner, request.id);

  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when nothing is stored for this id.
  auto saved = cloud_actions::read_local_action_content(fs, files.data_dir, files.owner, request.id);
  if (!saved) co_return fail(std::string(base::kActionStorageUnavailable));
  if (*saved) {
    records::ActionSnapshot snapshot = std::move(**saved);
    if (!cloud_actions::write_local_action_content(fs, files.data_dir, files.owner, request, snapshot))
      co_return fail(std::string(base::kActionStorageUnavailable));
    // A snapshot with a result keeps its marker when there is recovery information and loses it
    // when there is none. One that has settled without a result loses it either way.
    const bool keep = snapshot.status == records::ActionStatus::running || (snapshot.result && recovery);
    if (!keep && !cloud_actions::remove_pending_action_marker(fs, marker))
      co_return fail(std::string(base::kActionStorageUnavailable));
    co_return snapshot;
  }

  records::PendingNativeAction pending;
  pending.id = request.id;
  pending.owner = files.owner;
  pending.session_id = request.session_id;
  pending.kind = request.kind;
  pending.recovery = recovery;
  // Written before the platform is asked, so that an interrupted run leaves a trace. The value
  // tells whether a marker was already there, and is later passed on as the resume flag.
  auto existed = cloud_actions::write_pending_action_marker(fs, marker, pending);
  if (!existed) co_return fail(std::string(base::kActionStorageUnavailable));
  if (stop.borrow()) co_return cancelled();

  // A new action carries its transcript window; one started before is only read back. An action
  // that cannot be sent leaves no marker behind for a recovery to look for.
  records::ActionRequest sending = request;
  if (!*existed) {
    // The window goes into the copy; the caller's request stays as it was, and the result is
    // stored with that one further down.
    auto building = build_voice_action_local_content(
        VoiceContentFiles{files.blocking, files.fs, files.data_dir}, sending, files.owner);
    Status built = co_await std::move(building);
    if (!built) {
      if (!cloud_actions::remove_pending_action_marker(fs, marker))
        co_return fail(std::string(base::kActionStorageUnavailable));
      co_return fail(std::move(built.error()));
    }
  }

  // An answer outlives the Listen that asked for it: stopping Listen (Escape, a quit) does not
  // cancel it on the platform, which finishes it, while the stop ends its run here at once (its
  // stream closed, nothing more shown or held); the marker stays, and the workspace collects the
  // answer as a pending one. Only an explicit cancel of the action (or a sign-out) ends it early on
  // the platform. A demo's answer belongs to the demo run alone and is cancelled with it.
  bool rejected = false;
  const bool outlives_stop = recovery && !recovery->demo_scenario_id;
  // Nothing sets never_tx, so `never` stays false. The real stop takes exactly one of the two
  // roles: an answer with recovery and no demo id only closes locally, while a demo answer, or an
  // action without recovery, is cancelled on the platform.
  auto [never_tx, never] = runtime::make_watch(false);
  StopSignal& platform_stop = outlives_stop ? never : stop;
  StopSignal& local_close = outlives_stop ? stop : never;
  auto running = platform_run(sending, *existed, platform_stop, local_close, on_delta, rejected);
  Result<records::ActionSnapshot> ran = co_await std::move(running);
  if (!ran) {
    // After any other failure the marker stays, so the next attempt resumes the action instead of
    // starting a second one.
    if (rejected && !cloud_actions::remove_pending_action_marker(fs, marker))
      co_return fail(std::string(base::kActionStorageUnavailable));
    co_return ran;
  }
  // The result is stored before the marker goes. If the removal then fails, a later attempt finds
  // the stored result and does not ask the platform again.
  if (!cloud_actions::write_local_action_content(fs, files.data_dir, files.owner, request, *ran))
    co_return fail(std::string(base::kActionStorageUnavailable));
  // A running action, and an answer kept for its recovery, leave the marker: the acknowledgement of
  // the stored answer (or a later recovery) removes it.
  const bool keep = ran->status == records::ActionStatus::running || (ran->result && recovery);
  if (!keep && !cloud_actions::remove_pending_action_marker(fs, marker))
    co_return fail(std::string(base::kActionStorageUnavailable));
  co_return ran;
}

boost::asio::awaitable<Result<records::ActionSnapshot>> run_voice_cloud_action(VoiceAttempt attempt, StopSignal stop,
                                                                             VoiceRetryHooks hooks,
                                                                             std::shared_ptr<ListenClock> clock) {
  // Suspends once before the arguments are used: a body that could finish without suspending must
  // not work on by-value arguments (a compiler fault of g++ 12).
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
  std::optional<std::chrono::nanoseconds> next_backoff;
  std::size_t platform_retries = 0;
  // Network and platform failures share this back-off, and it is not reset within a run: a network
  // failure waits 1 s, and a platform failure right after it waits 2 s. After 8 s comes 10 s, not
  // 16.
  auto backoff = [&next_backoff] {
    const std::chrono::nanoseconds wait = next_backoff.value_or(1s);
    next_backoff = std::min<std::chrono::nanoseconds>(wait * 2, 10s);
    return wait;
  };
  for (;;) {
    if (stop.borrow()) co_return cancelled();
    auto attempting = attempt();
    Result<records::ActionSnapshot> outcome = co_await std::move(attempting);
    if (outcome) co_return outcome;
    const std::string code = outcome.error();
    std::chrono::nanoseconds wait{0};
    if (code == kNetworkUnavailable) {
      if (hooks.mark_lease_lost) hooks.mark_lease_lost();
      wait = backoff();
    } else if (code == kPlatformUnavailable) {
      // Counted over the whole run: the third platform failure is returned even when other codes
      // came in between.
      if (platform_retries >= kPlatformRetries) co_return outcome;
      ++platform_retries;
      wait = backoff();
    } else if (code == kCloudActionPending) {
      // A fixed wait that leaves the back-off untouched, with no bound on how often it repeats.
      wait = 1s;
    } else if (code == kListenLeaseRequired) {
      if (hooks.mark_lease_lost) hooks.mark_lease_lost();
      if (!hooks.heartbeat) co_return outcome;
      // The renewal is raced against the stop as well. If it fails, its own code ends the run; if
      // it succeeds, the next attempt starts at once, without the wait at the end of the loop.
      auto renewing = hooks.heartbeat();
      auto stopped = runtime::raised(stop);
      auto race = std::move(renewing) || std::move(stopped);
      auto winner = co_await std::move(race);
      if (winner.index() == 1) co_return cancelled();
      Status renewed = std::move(std::get<0>(winner));
      if (!renewed) co_return fail(renewed.error());
      continue;
    } else {
      co_return outcome;
    }
    auto waiting = wait_backoff_or_cancel(wait, stop, *clock);
    Status waited = co_await std::move(waiting);
    if (!waited) co_return fail(waited.error());
  }
}

namespace {

// The request, the handler and the recovery are taken by value so that they live in this
// coroutine's frame. `stop` is a reference, so the caller's signal must outlive the run.
boost::asio::awaitable<Result<records::ActionSnapshot>> run_bound_voice_action(
    std::shared_ptr<VoiceSessionBinding> binding, records::ActionRequest request, StopSignal& stop,
    StreamDeltaHandler on_delta, std::optional<records::VoiceRecovery> recovery) {
  // The attempts refer to this frame, which outlives the retries below.
  VoiceAttempt attempt = [&]() {
    return run_voice_action_attempt(binding->files, request, recovery, stop, on_delta, binding->platform_run);
  };
  VoiceRetryHooks hooks;
  hooks.mark_lease_lost = [session = binding->session] { mark_lease_lost(*session); };
  hooks.heartbeat = binding->heartbeat;
  auto running = run_voice_cloud_action(std::move(attempt), stop, std::move(hooks), binding->session->clock);
  co_return co_await std::move(running);
}

}  // namespace

// The project and demo ids are copied into the run operation here, so they must be set on the host
// before this call; later changes do not reach it.
void bind_voice_cloud_actions(CoordinatorHost& host, VoiceSessionBinding binding) {
  auto shared = std::make_shared<VoiceSessionBinding>(std::move(binding));
  // The wait itself holds plain references to the session and the signal, so both must stay alive
  // until it ends.
  host.await_rate_limit_slot = [shared](VoiceWindow window, StopSignal& stop) {
    return await_rate_limit_slot(*shared->session, window, stop);
  };
  host.record_rate_limit_admission = [shared](VoiceWindow window) {
    record_rate_limit_admission(*shared->session, window);
  };
  host.run_voice_cloud_action = [shared, project = host.project_id, demo = host.demo_scenario_id](
                                    records::ActionRequest request, StopSignal& stop, StreamDeltaHandler on_delta,
                                    std::optional<AnswerContext> answer) {
    // Left empty for an action that is not an answer. This choice later decides whether the marker
    // is kept and whether a stop reaches the platform.
    std::optional<records::VoiceRecovery> recovery;
    if (answer) recovery = records::VoiceRecovery{demo, project, answer->note_title, answer->question};
    return run_bound_voice_action(shared, std::move(request), stop, std::move(on_delta), std::move(recovery));
  };
}

// Gives the same four values as the bound run operation, but reads the ids from the host at the
// time of the call.
records::VoiceRecovery voice_recovery(const CoordinatorHost& host, const AnswerContext& answer) {
  records::VoiceRecovery recovery;
  recovery.demo_scenario_id = host.demo_scenario_id;
  recovery.project_id = host.project_id;
  recovery.note_title = answer.note_title;
  recovery.question = answer.question;
  return recovery;
}

}  // namespace tolvek::voice
