#include "app/startup/voice_hooks.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

#include "base/error_codes.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "voice/coordinator/transcript_deletion_hooks.hpp"
#include "voice/coordinator/voice_cloud_actions.hpp"

namespace tolvek::app {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Waits until cancelled by the race it is part of.
boost::asio::awaitable<void> idle() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  auto waited = timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_await std::move(waited);
}

// Raises the action's own cancel signal once the flag rises; then idles until the run ends.
boost::asio::awaitable<void> forward_cancel(std::shared_ptr<cloud_actions::CloudActionStore> actions, base::Uuid id,
                                            base::Uuid owner, voice::CancelFlag& cancel) {
  while (!cancel.borrow()) {
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto changed = cancel.changed();
    if (!co_await std::move(changed)) break;
  }
  if (cancel.borrow() && actions) (void)cloud_actions::cancel_cloud_action_entry(*actions, id, owner);
  co_await idle();
}

boost::asio::awaitable<Result<records::ActionSnapshot>> run_voice_action(desktop::App& app, base::Uuid owner,
                                                                        records::ActionRequest request,
                                                                        voice::CancelFlag& cancel) {
  if (cancel.borrow()) co_return fail(std::string(base::kActionCancelled));
  const base::Uuid id = request.id;
  // Named, not temporaries inside the co_await: g++ 12 destroys such temporaries twice.
  auto sink = [&cancel](const cloud_actions::ActionProgress&) { return !cancel.borrow(); };
  auto run = cloud_actions::start_cloud_action(app, owner, std::move(request), sink);
  auto watch = forward_cancel(app.managed<cloud_actions::CloudActionStore>(), id, owner, cancel);
  // The race gives the start's snapshot or refusal, or (never, as the watch only idles) the watch.
  auto ended = co_await (std::move(run) || std::move(watch));
  if (auto* snapshot = std::get_if<records::ActionSnapshot>(&ended)) co_return std::move(*snapshot);
  if (auto* refused = std::get_if<records::ActionStartError>(&ended)) co_return fail(std::move(refused->code));
  co_return fail(std::string(base::kActionCancelled));
}

}  // namespace

cloud_actions::VoiceContentBuilder voice_content_builder() {
  // Not a coroutine itself: the build's frame holds the App and the request by reference.
  return [](desktop::App& app, records::ActionRequest& request, base::Uuid owner) {
    return voice::build_voice_action_local_content(app, request, owner);
  };
}

voice::VoiceActionRunner cloud_voice_action_runner(desktop::App& app) {
  // Not a coroutine itself: the run's frame holds the App and the flag by reference, not this closure.
  return [&app](base::Uuid owner, records::ActionRequest request, voice::CancelFlag& cancel) {
    return run_voice_action(app, owner, std::move(request), cancel);
  };
}

VoiceHooksAttachment::VoiceHooksAttachment(desktop::App& app) {
  voice::install_transcript_deletion_hooks();
  voice::install_voice_action_runner(cloud_voice_action_runner(app));
  cloud_actions::install_voice_content_builder(voice_content_builder());
}

VoiceHooksAttachment::~VoiceHooksAttachment() {
  cloud_actions::install_voice_content_builder({});
  voice::install_voice_action_runner({});
}

}  // namespace tolvek::app
