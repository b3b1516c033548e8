/*
 * Talks to the platform about the Listen demo and carries a preparation from request to stored
 * scenarios. A preparation first puts its own entry, with a fresh id and cancel signal, into the
 * DemoStore, which cancels the one before it. It then checks the account, builds the answer
 * context on the blocking pool, and asks the platform until it has an answer, racing all of this
 * against the cancel signal. The recordings are checked next, and the scenarios are stored if the
 * entry still carries the same id. Platform locks are taken anew for each exchange, not held
 * across the whole preparation.
 */
#include "voice/demo/voice_demo_prepare.hpp"

#include <boost/json/object.hpp>

#include <utility>

#include "base/error_codes.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "runtime/timer.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/demo/voice_demo_audio.hpp"

namespace tolvek::voice {
namespace {

using Scenarios = std::vector<records::Scenario>;

// The platform's request context of the signed-in account, which must be `owner` (else
// "ACCOUNT_CHANGED"), with the platform request lock held for reading for as long as it is kept.
struct OwnerContext {
  // Declared before the context, so it is destroyed after it: the lock outlasts the context it
  // protects.
  runtime::SemaphoreGuard shared;
  platform::PlatformRequestContext context;
};

boost::asio::awaitable<Result<OwnerContext>> owner_context(desktop::App& app, platform::PlatformStore& platform_store,
                                                           base::Uuid owner) {
  // The read lock comes before the context is built, so nobody holding it for writing can act
  // between the account check and the use of the context. On an error the guard goes out of scope
  // and the lock is released.
  auto shared = co_await platform_store.session_lock.read();
  auto built = co_await platform::platform_api_url(app, platform_store);
  platform::PlatformRequestContext context = CO_TRY(std::move(built));
  CO_TRY(platform::ensure_same_account(context, owner));
  co_return OwnerContext{std::move(shared), std::move(context)};
}

// One "listen-demo/prepare" exchange, with the account checked again: the body of the platform's
// answer, or its error text.
boost::asio::awaitable<Result<std::string>> send_prepare_request(desktop::App& app,
                                                                 platform::PlatformStore& platform_store,
                                                                 base::Uuid owner, const boost::json::object& body) {
  // Checked on each attempt, because the signed-in account may have changed while the context was
  // built or during a retry wait.
  auto checking = owner_context(app, platform_store, owner);
  Result<OwnerContext> owned = co_await std::move(checking);
  OwnerContext checked = CO_TRY(std::move(owned));
  platform::PlatformRequest request;
  request.method = "POST";
  request.path = std::string(kDemoPreparePath);
  // Copied, since the caller sends the same body again on a retry.
  request.body = body;
  // The demo's preparation is one of the exchanges that must not overlap a Listen session's.
  auto request_guard = co_await platform_store.request_lock.lock();
  auto sent = co_await platform::send_platform_request(checked.context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  // The body is read while the session and request guards are still in scope, so the exchange is
  // complete before another may begin. Both are released when this coroutine ends.
  auto read = co_await platform::read_platform_body(response);
  co_return read;
}

// The platform half, without the race against the cancel signal.
boost::asio::awaitable<Result<Scenarios>> request_demo_scenarios(desktop::App& app, std::shared_ptr<DemoStore> store,
                                                                 base::Uuid owner, base::Uuid preparation_id,
                                                                 std::string project_id) {
  auto platform_store = app.managed<platform::PlatformStore>();
  if (!platform_store) co_return fail(std::string(base::kPlatformNotConfigured));
  {
    // Nothing is built for another account.
    auto checking = owner_context(app, *platform_store, owner);
    // The inner block ends the read lock here, before the slow context building; the request takes
    // it again.
    Result<OwnerContext> owned = co_await std::move(checking);
    if (!owned) co_return fail(std::move(owned.error()));
  }

  // The context reads the project's documents: blocking work.
  desktop::App* app_ptr = &app;
  DemoContextBuilder builder = store->context_builder;
  // The job holds copies of the builder and the project id, so it needs nothing from this frame.
  // It does use the application through a pointer, which must stay valid until the job ends.
  auto job = [app_ptr, builder, project_id]() -> Result<std::string> {
    // Calling an empty std::function would throw, so a store made without a builder is turned into
    // an ordinary error.
    if (!builder) return fail(std::string(kDemoContextFailed));
    return builder(*app_ptr, project_id);
  };
  auto handed_over = runtime::spawn_blocking_on(app.blocking().executor(), std::move(job));
  auto built_context = co_await std::move(handed_over);
  // The job gave no result at all; an error returned by the builder keeps its own text on the next
  // line.
  if (!built_context) co_return fail(std::string(kDemoContextFailed));
  std::string answer_context = CO_TRY(std::move(*built_context));

  // Built once outside the loop, so each retry carries the same preparation id and context.
  const boost::json::object body{{"id", base::to_string(preparation_id)}, {"context", std::move(answer_context)}};
  // There is no limit on attempts. The loop ends with an answer, with an error other than "still
  // preparing", or when the caller's race is won by the cancel signal.
  for (;;) {
    auto asking = send_prepare_request(app, *platform_store, owner, body);
    Result<std::string> answered = co_await std::move(asking);
    if (!answered && answered.error() == kDemoPreparing) {
      // Waited holding no lock, so that a Listen session's exchanges and a sign-out go on meanwhile.
      co_await runtime::sleep_for(kDemoPreparingRetry);
      continue;
    }
    std::string answer = CO_TRY(std::move(answered));
    auto demo = records::read_prepared_demo(answer);
    // An answer arrived but does not read as a prepared demo. It is not asked for again.
    if (!demo) co_return fail(std::string(base::kInvalidPlatformResponse));
    co_return std::move(demo->scenarios);
  }
}

}  // namespace

// The checked context stays in this frame until the awaited request has finished, which keeps the
// read lock held for the whole exchange.
boost::asio::awaitable<Result<boost::json::value>> read_demo_catalog(desktop::App& app, base::Uuid owner) {
  auto platform_store = app.managed<platform::PlatformStore>();
  if (!platform_store) co_return fail(std::string(base::kPlatformNotConfigured));
  auto checking = owner_context(app, *platform_store, owner);
  Result<OwnerContext> owned = co_await std::move(checking);
  OwnerContext checked = CO_TRY(std::move(owned));
  platform::PlatformRequest request;
  request.method = "GET";
  request.path = std::string(kDemoCatalogPath);
  co_return co_await platform::platform_request(checked.context, std::move(request));
}

boost::asio::awaitable<Result<std::optional<Scenarios>>> prepare_demo_answer_context(
    desktop::App& app, std::shared_ptr<DemoStore> store, base::Uuid owner, base::Uuid preparation_id,
    std::string project_id, runtime::WatchReceiver<bool> cancel) {
  // A change of the signal, or its sender dropped with its prepared demo: either one cancels.
  auto cancelled = cancel.changed();
  auto work = request_demo_scenarios(app, std::move(store), owner, preparation_id, std::move(project_id));
  auto raced = runtime::select(std::move(cancelled), std::move(work));
  auto winner = co_await std::move(raced);
  // Index 0 is the cancel signal, the first argument of the select. It is reported as an empty
  // optional, not an error, so the caller can tell a cancel from a failure.
  if (winner.index() == 0) co_return std::optional<Scenarios>{};
  Scenarios scenarios = CO_TRY(std::move(std::get<1>(winner)));
  co_return std::optional<Scenarios>(std::move(scenarios));
}

// Runs the same decoding that playback will use and throws the samples away, so an unreadable
// recording is refused before the page is offered the demo. One recording is decoded at a time,
// and an empty list passes.
Status check_demo_recordings(const Scenarios& scenarios) {
  for (const auto& scenario : scenarios) {
    const base::Bytes wav = TRY(decode_demo_base64(scenario.audio_base64));
    TRY(decode_demo_audio(wav));
  }
  return {};
}

// Until the last step the store's entry has no scenarios, so lookups fail while this runs. An
// error on the way leaves that entry in place without scenarios.
boost::asio::awaitable<Result<records::PreparedDemo>> prepare_listen_demo(desktop::App& app,
                                                                          std::shared_ptr<DemoStore> store,
                                                                          base::Uuid owner, std::string project_id) {
  // The id tells this preparation's entry from a later one, even for the same owner and project.
  auto made = base::new_uuid_v4();
  if (!made) co_return fail(std::string(base::kRandomSourceUnavailable));
  const base::Uuid preparation_id = *made;
  auto [cancel_sender, cancel] = runtime::make_watch(false);

  // The new entry goes in before anything is asked of the platform, so a cancel or a newer
  // preparation can reach this one from the start. The store then owns the sender; dropping the
  // entry also ends the wait.
  auto replacing = store->prepared.with_locked([&](std::optional<PreparedDemoState>& prepared) {
    return std::exchange(prepared, PreparedDemoState{project_id, std::nullopt,
                                                     std::make_unique<runtime::WatchSender<bool>>(std::move(cancel_sender)),
                                                     preparation_id, owner});
  });
  if (!replacing) co_return fail(std::string(kDemoNotReady));
  std::optional<PreparedDemoState> replaced = std::move(*replacing);
  // Signalled after the store's lock is released, so the lock is held just for the exchange.
  if (replaced && replaced->cancel) replaced->cancel->send(true);
  // Frees the old scenarios, with their recordings, now instead of keeping them through the long
  // wait below.
  replaced.reset();

  auto prepared = co_await prepare_demo_answer_context(app, store, owner, preparation_id, project_id, std::move(cancel));
  std::optional<Scenarios> answered = CO_TRY(std::move(prepared));
  if (!answered) co_return fail(std::string(kActionCancelled));

  // Decoding several recordings at up to 48 kHz is work for the blocking pool, not a worker.
  auto shared_scenarios = std::make_shared<const Scenarios>(std::move(*answered));
  auto checks = runtime::spawn_blocking_on(app.blocking().executor(),
                                           [shared_scenarios] { return check_demo_recordings(*shared_scenarios); });
  auto checked = co_await std::move(checks);
  // Covers a job that gave no result; a recording's own error is passed on below.
  if (!checked) co_return fail(std::string(kInvalidDemoAudio));
  CO_TRY(std::move(*checked));

  auto storing = store->prepared.with_locked([&](std::optional<PreparedDemoState>& prepared) {
    // The cancel signal is no longer watched once the platform has answered, so this test catches
    // a cancel or replacement made during the recording check. If preparation A is still checking
    // when B takes the entry, A finds B's id, stores nothing and ends as cancelled.
    if (!prepared || prepared->preparation_id != preparation_id) return false;
    prepared->scenarios = *shared_scenarios;
    return true;
  });
  if (!storing) co_return fail(std::string(kDemoNotReady));
  if (!*storing) co_return fail(std::string(kActionCancelled));
  co_return records::PreparedDemo{*shared_scenarios};
}

}  // namespace tolvek::voice
