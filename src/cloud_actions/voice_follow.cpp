#include "cloud_actions/voice_follow.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

#include "base/clock.hpp"
#include "base/error_codes.hpp"
#include "cloud_actions/commands.hpp"
#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/requests.hpp"
#include "platform/platform.hpp"
#include "runtime/timer.hpp"

namespace tolvek::cloud_actions {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

using base::kCloudActionPending;

}  // namespace

boost::asio::awaitable<Result<records::ActionSnapshot>> drive_voice_action(desktop::App& app, base::Uuid owner,
                                                                          records::ActionRequest request, bool resume,
                                                                          runtime::WatchReceiver<bool>& cancel,
                                                                          VoiceDeltaSink on_delta, bool& rejected) {
  rejected = false;
  auto platform_store = app.store<platform::PlatformStore>();
  if (!platform_store) co_return fail(std::string(kActionStateUnavailable));
  records::ActionSnapshot snapshot;
  if (!resume) {
    ProgressSink sink = [&on_delta, &cancel](const ActionProgress& progress) {
      if (const auto* delta = std::get_if<records::ActionDelta>(&progress); delta && on_delta)
        on_delta(delta->text, delta->reset);
      return !cancel.borrow();
    };
    auto starting = start_cloud_action(app, owner, request, std::move(sink));
    StartOutcome started = co_await std::move(starting);
    if (auto* refused = std::get_if<records::ActionStartError>(&started)) {
      rejected = refused->rejected;
      co_return fail(std::move(refused->code));
    }
    snapshot = std::move(std::get<records::ActionSnapshot>(started));
  }

  // Polls (and, when asked, cancels) under the platform request lock, as every platform request does.
  auto shared = co_await platform_store->session_lock.read();
  auto built = co_await platform::platform_api_url(app, *platform_store);
  if (!built) co_return fail(built.error());
  platform::PlatformRequestContext context = std::move(*built);
  if (auto same = platform::ensure_same_account(context, owner); !same) co_return fail(same.error());
  if (resume) {
    auto fetching = fetch_cloud_action_snapshot(context, request.id, std::nullopt);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return fail(fetched.error());
    snapshot = std::move(*fetched);
  }
  while (snapshot.status == records::ActionStatus::running) {
    if (!cancel.borrow()) {
      if (!snapshot.expires_at) co_return fail(std::string(kInvalidPlatformResponse));
      const std::int64_t left_ms = base::unix_ms(*snapshot.expires_at) - base::unix_ms_now();
      if (left_ms < 0) co_return fail(std::string(kCloudActionPending));
      const auto wait = std::min<std::chrono::milliseconds>(kVoicePollInterval, std::chrono::milliseconds(left_ms));
      auto sleeping = runtime::sleep_for(wait);
      auto changed = cancel.changed();
      auto race = std::move(sleeping) || std::move(changed);
      auto winner = co_await std::move(race);
      if (winner.index() == 0) {
        auto checking = platform::require_signed_in_session(context);
        Status signed_in = co_await std::move(checking);
        if (!signed_in) co_return fail(signed_in.error());
        if (auto same = platform::ensure_same_account(context, owner); !same) co_return fail(same.error());
        auto polling = fetch_cloud_action_snapshot(context, request.id, std::nullopt);
        auto polled = co_await std::move(polling);
        if (!polled) co_return fail(polled.error());
        snapshot = std::move(*polled);
        continue;
      }
    }
    auto cancelling = request_cloud_action_cancel(context, request.id);
    auto cancelled = co_await std::move(cancelling);
    if (!cancelled) co_return fail(cancelled.error());
    snapshot = std::move(*cancelled);
    break;
  }
  // A sign-out that began during the last platform request must not see this account's answer
  // saved after it: the marker stays, and the next recovery of this account settles the action.
  if (!context.still_current()) co_return fail(std::string(base::kAuthRequired));
  co_return snapshot;
}

}  // namespace tolvek::cloud_actions
