#include "cloud_actions/voice_follow.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "base/clock.hpp"
#include "base/error_codes.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/registry.hpp"
#include "cloud_actions/stream.hpp"
#include "cloud_actions/voice_left_answers.hpp"
#include "cloud_actions/requests.hpp"
#include "platform/platform.hpp"
#include "runtime/timer.hpp"

namespace tolvek::cloud_actions {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

using base::kCloudActionPending;

// Waits until cancelled by the race it is part of.
boost::asio::awaitable<void> idle() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  auto waited = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_await std::move(waited);
}

// Ends once `close` is up; a close that can no longer rise never ends it.
boost::asio::awaitable<void> closed(runtime::WatchReceiver<bool>& close) {
  auto raising = runtime::raised(close);
  if (co_await std::move(raising)) co_return;
  co_await idle();
}

// The wait's outcome, or nothing once `close` rises first: the wait is then dropped, and with it a
// platform request still waiting for its answer.
template <typename T>
boost::asio::awaitable<std::optional<T>> unless_closed(boost::asio::awaitable<T> wait,
                                                       runtime::WatchReceiver<bool>& close) {
  auto closing = closed(close);
  auto race = std::move(wait) || std::move(closing);
  auto ended = co_await std::move(race);
  if (ended.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(ended));
}

// Raises the action's own cancel signal once the caller's stop signal changes or goes away, so that
// the stop, a cloud_action_cancel and a sign-out all reach the run the same way; then idles until the
// run it races has ended.
boost::asio::awaitable<void> forward_stop(CloudActionStore& actions, base::Uuid id, base::Uuid owner,
                                          runtime::WatchReceiver<bool>& stop) {
  auto changed = stop.changed();
  (void)co_await std::move(changed);
  (void)cancel_cloud_action_entry(actions, id, owner);
  co_await idle();
}

// The action started (or read back) and polled until it settles, its deadline passes or `cancel`
// rises, which cancels it on the platform. A `close` ends the run with "ACTION_CANCELLED" and asks
// nothing more of the platform, wherever the run waits for it: the stream, a read, the session's
// renewal before a poll, the pause between polls. A cancel already asked for is still waited for.
boost::asio::awaitable<Result<records::ActionSnapshot>> follow_voice_action(
    platform::PlatformRequestContext& context, const base::Uuid& owner, const records::ActionRequest& request,
    bool resume, CancelReceiver& cancel, runtime::WatchReceiver<bool>& close, const VoiceDeltaSink& on_delta,
    const StreamTiming& timing, bool& rejected) {
  records::ActionSnapshot snapshot;
  if (!resume) {
    ActionProgressSink sink = [&on_delta](const ActionProgress& progress) {
      if (const auto* delta = std::get_if<records::ActionDelta>(&progress); delta && on_delta)
        on_delta(delta->text, delta->reset);
      return true;
    };
    // Dropping the stream closes its connection; the platform goes on with the action.
    auto streaming = stream_cloud_action(context, request, cancel, sink, timing);
    auto closing = closed(close);
    // The race flattens the stream's outcome: the snapshot, the start error, or the close.
    auto ended = co_await (std::move(streaming) || std::move(closing));
    if (auto* refused = std::get_if<records::ActionStartError>(&ended)) {
      rejected = refused->rejected;
      co_return fail(std::move(refused->code));
    }
    auto* streamed = std::get_if<records::ActionSnapshot>(&ended);
    if (!streamed) co_return fail(std::string(kActionCancelled));
    snapshot = std::move(*streamed);
  } else {
    auto fetching = unless_closed(fetch_cloud_action_snapshot(context, request.id, std::nullopt), close);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return fail(std::string(kActionCancelled));
    if (!*fetched) co_return fail(fetched->error());
    snapshot = std::move(**fetched);
  }
  while (snapshot.status == records::ActionStatus::running) {
    if (!cancel.borrow()) {
      if (!snapshot.expires_at) co_return fail(std::string(kInvalidPlatformResponse));
      const std::int64_t left_ms = base::unix_ms(*snapshot.expires_at) - base::unix_ms_now();
      if (left_ms < 0) co_return fail(std::string(kCloudActionPending));
      const auto wait = std::min<std::chrono::milliseconds>(kVoicePollInterval, std::chrono::milliseconds(left_ms));
      auto sleeping = runtime::sleep_for(wait);
      auto changed = cancel.changed();
      auto closing = closed(close);
      auto race = std::move(sleeping) || std::move(changed) || std::move(closing);
      auto winner = co_await std::move(race);
      if (winner.index() == 2) co_return fail(std::string(kActionCancelled));
      if (winner.index() == 0) {
        // A renewal of the session that the close leaves goes on to its end on its own task.
        auto checking = unless_closed(platform::require_signed_in_session(context), close);
        std::optional<Status> signed_in = co_await std::move(checking);
        if (!signed_in) co_return fail(std::string(kActionCancelled));
        if (!*signed_in) co_return fail(signed_in->error());
        if (auto same = platform::ensure_same_account(context, owner); !same) co_return fail(same.error());
        auto polling = unless_closed(fetch_cloud_action_snapshot(context, request.id, std::nullopt), close);
        auto polled = co_await std::move(polling);
        if (!polled) co_return fail(std::string(kActionCancelled));
        if (!*polled) co_return fail(polled->error());
        snapshot = std::move(**polled);
        continue;
      }
    }
    auto cancelling = request_cloud_action_cancel(context, request.id);
    auto cancelled = co_await std::move(cancelling);
    if (!cancelled) co_return fail(cancelled.error());
    snapshot = std::move(*cancelled);
    break;
  }
  co_return snapshot;
}

}  // namespace

boost::asio::awaitable<Result<records::ActionSnapshot>> drive_voice_action(desktop::App& app, base::Uuid owner,
                                                                          records::ActionRequest request, bool resume,
                                                                          runtime::WatchReceiver<bool>& stop,
                                                                          runtime::WatchReceiver<bool>& close,
                                                                          VoiceDeltaSink on_delta, bool& rejected) {
  rejected = false;
  auto platform_store = app.managed<platform::PlatformStore>();
  auto actions = app.managed<CloudActionStore>();
  if (!platform_store || !actions) co_return fail(std::string(kActionStateUnavailable));
  // The whole run, the platform requests and the waits between them, under the platform request
  // lock, as every platform request is. Before the registration nothing was sent: a new action that
  // ends here, closed or without a usable session, is not on the platform.
  auto locking = unless_closed(platform_store->session_lock.read(), close);
  std::optional<runtime::SemaphoreGuard> shared = co_await std::move(locking);
  if (!shared) {
    rejected = !resume;
    co_return fail(std::string(kActionCancelled));
  }
  auto building = unless_closed(platform::platform_context_for_owner(app, *platform_store, owner), close);
  auto built = co_await std::move(building);
  if (!built || !*built) {
    rejected = !resume;
    co_return fail(built ? built->error() : std::string(kActionCancelled));
  }
  platform::PlatformRequestContext context = std::move(**built);
  // Registered for the whole run, so that cloud_action_cancel and a sign-out find it. A refused
  // registration (the same action already running here, a full queue) leaves the marker to a later run.
  auto registered = register_cloud_action(actions, request.id, owner, request.kind);
  if (!registered) co_return fail(registered.error());
  CloudActionRegistration registration = std::move(*registered);
  if (stop.borrow()) (void)cancel_cloud_action_entry(*actions, request.id, owner);
  // Counted from here to its end, or to the end of the follow it is handed to, so that a sign-out
  // can wait for its cancel.
  VoiceRunCount counted(app.managed<LeftVoiceAnswers>());

  auto following =
      follow_voice_action(context, owner, request, resume, registration.cancel(), close, on_delta, actions->timing,
                          rejected);
  auto watching = forward_stop(*actions, request.id, owner, stop);
  auto ended = co_await (std::move(following) || std::move(watching));
  // The watch only idles once it has forwarded the stop: the run always ends first.
  if (ended.index() != 0) co_return fail(std::string(kActionCancelled));
  Result<records::ActionSnapshot> outcome = std::move(std::get<0>(ended));
  // Closed here while it runs on: followed in the background, without this run's platform request
  // lock, until the platform settles it; a cancel already asked for goes with it.
  if (!outcome && outcome.error() == kActionCancelled && close.borrow() && !rejected)
    follow_left_voice_answer(app, owner, request.id, request.session_id, registration.cancel().borrow(),
                             std::move(counted));
  if (!outcome) co_return outcome;
  // A sign-out that began during the last platform request must not see this account's answer
  // saved after it: the marker stays, and the next recovery of this account settles the action.
  if (!context.still_current()) co_return fail(std::string(base::kAuthRequired));
  // Completed just as it was closed: the page, which no longer takes this run's answers, collects it.
  if (close.borrow() && outcome->status == records::ActionStatus::completed)
    announce_settled_voice_answer(app, owner, request.id, request.session_id, outcome->status);
  co_return outcome;
}

}  // namespace tolvek::cloud_actions
