/*
 * Runs the page's three cloud action commands. Each handler looks up the stores it needs while
 * still in the call, so a missing one is answered at once, and then spawns a coroutine on the
 * app's workers that replies when it is done. Those coroutines first take the shared session lock,
 * then build the platform context, then check that the signed-in account is the `owner` the page
 * named, before any saved result is read or any action request is made. A cancel tries the
 * registry of running actions first and needs the platform only when the action is not running
 * here.
 */
#include "cloud_actions/commands.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include "cloud_actions/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/registry.hpp"
#include "cloud_actions/requests.hpp"
#include "cloud_actions/stream.hpp"
#include "cloud_actions/voice_content_hook.hpp"
#include "desktop/args.hpp"
#include "desktop/command_contract.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "platform/platform.hpp"
#include "runtime/task.hpp"

namespace tolvek::cloud_actions {
namespace {

using desktop::CommandCall;
using desktop::CommandReply;
using records::ActionStartError;

using ProgressChannel = desktop::ProgressChannel<records::ActionProgressMessage>;

// The owner comes from the page and is only a claim until ensure_same_account has compared it with
// the platform context.
struct StartArgs {
  base::Uuid owner;
  records::ActionRequest request;
  ProgressChannel on_progress;
};
constexpr auto json_record(std::type_identity<StartArgs>) {
  namespace j = tolvek::json;
  return j::record<StartArgs>("CloudActionStartArgs", j::required("owner", &StartArgs::owner),
                              j::required("request", &StartArgs::request),
                              j::required("onProgress", &StartArgs::on_progress));
}

// The action of an account: what cloud_action_get and cloud_action_cancel name.
struct ActionArgs {
  base::Uuid owner;
  base::Uuid id;
};
constexpr auto json_record(std::type_identity<ActionArgs>) {
  namespace j = tolvek::json;
  return j::record<ActionArgs>("CloudActionArgs", j::required("owner", &ActionArgs::owner),
                               j::required("id", &ActionArgs::id));
}

constexpr std::string_view kPlatformStoreType = "PlatformStore";
constexpr std::string_view kActionStoreType = "CloudActionStore";

// File work of a command runs on the application's blocking pool, never on the async workers. A job
// that has started runs to its end even when the command's task is cancelled meanwhile; one that
// throws answers the storage error.
template <typename F>
auto on_blocking(desktop::App& app, F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto handed_over = runtime::spawn_blocking_on(app.blocking().executor(), std::move(job));
  auto outcome = co_await std::move(handed_over);
  // An empty outcome means the job gave no value, which is different from a job that returned an
  // error: that error is passed on unchanged below.
  if (!outcome) co_return R(fail(std::string(kActionStorageUnavailable)));
  co_return std::move(*outcome);
}

StartOutcome start_failure(std::string code, bool rejected) { return ActionStartError{std::move(code), rejected}; }

// A failed start answers a JSON record holding the code and the `rejected` flag, where the other
// two commands answer a bare code through reply.fail.
void answer_start_error(const CommandReply& reply, std::string code, bool rejected) {
  reply.fail_json_text(json::serialize(records::action_start_error_to_json(ActionStartError{std::move(code), rejected})));
}

// The page's channel as a progress sink: delivery fails once the page's window is gone or its page
// was reloaded or left.
ActionProgressSink channel_sink(ProgressChannel channel) {
  // The channel is copied into the closure, so the sink does not depend on the command's
  // arguments, which are gone once the handler has returned.
  return [channel](const ActionProgress& progress) { return channel.send(records::ActionProgressMessage{progress}); };
}

// Answers the saved snapshot when there is one and asks the platform only when nothing is saved.
// The platform's answer is passed on without being saved here.
boost::asio::awaitable<void> run_get(desktop::App& app, std::shared_ptr<platform::PlatformStore> platform_store,
                                     base::Uuid owner, base::Uuid id, CommandReply reply) {
  // Held in a local until the coroutine returns, so the account compared below stays the one in
  // use through the file read and the request.
  auto shared = co_await platform_store->session_lock.read();
  auto built = co_await platform::platform_api_url(app, *platform_store);
  if (!built) co_return reply.fail(built.error());
  platform::PlatformRequestContext context = std::move(*built);
  if (auto same = platform::ensure_same_account(context, owner); !same) co_return reply.fail(same.error());
  auto load = [&app, owner, id]() -> Result<std::optional<records::ActionSnapshot>> {
    auto dir = app.app_data_dir();
    if (!dir) return fail(std::string(kActionStorageUnavailable));
    return read_local_action_content(base::posix_file_system(), *dir, owner, id);
  };
  auto saved = co_await on_blocking(app, load);
  // A saved file that cannot be read or fails its check ends the command with that error; it does
  // not fall back to the platform.
  if (!saved) co_return reply.fail(saved.error());
  // The first star opens the Result and the second the optional inside it; an empty optional means
  // nothing is saved and leads to the fetch.
  if (*saved) co_return reply.succeed_json_text(records::cloud_action_snapshot_response(**saved));
  auto fetched = co_await fetch_cloud_action_snapshot(context, id, std::nullopt);
  if (!fetched) co_return reply.fail(fetched.error());
  reply.succeed_json_text(records::cloud_action_snapshot_response(*fetched));
}

// The cancel for an action that is not in this registry, for example one whose start has already
// returned. It goes through the same lock and account check as run_get, because the platform
// context decides whose action is cancelled.
boost::asio::awaitable<void> run_platform_cancel(desktop::App& app,
                                                 std::shared_ptr<platform::PlatformStore> platform_store,
                                                 base::Uuid owner, base::Uuid id, CommandReply reply) {
  auto shared = co_await platform_store->session_lock.read();
  auto built = co_await platform::platform_api_url(app, *platform_store);
  if (!built) co_return reply.fail(built.error());
  platform::PlatformRequestContext context = std::move(*built);
  if (auto same = platform::ensure_same_account(context, owner); !same) co_return reply.fail(same.error());
  auto cancelled = co_await request_cloud_action_cancel(context, id);
  if (!cancelled) co_return reply.fail(cancelled.error());
  // `false` says the cancel went to the platform, whose answer is the third field; a cancel raised
  // here answers `true` and no third field.
  reply.succeed_json_text(records::cloud_action_pending_to_json({id, false, std::move(*cancelled)}));
}

void cloud_action_start_command(CommandCall& call, StartArgs args) {
  auto platform_store = desktop::managed_arg<platform::PlatformStore>(call, call.name, "platform", kPlatformStoreType);
  if (!platform_store) return call.reply.fail(platform_store.error());
  auto actions = desktop::managed_arg<CloudActionStore>(call, call.name, "actions", kActionStoreType);
  if (!actions) return call.reply.fail(actions.error());
  // Captures nothing and takes everything as parameters: the closure is destroyed when this
  // handler returns, while the coroutine goes on with the parameters kept in its own frame.
  auto run = [](desktop::App& app, base::Uuid owner, records::ActionRequest request, ActionProgressSink sink,
                CommandReply reply) -> boost::asio::awaitable<void> {
    auto outcome = co_await start_cloud_action(app, owner, std::move(request), std::move(sink));
    // Both ends of the variant are answered here, so each start gets exactly one reply from this
    // coroutine: the error record or the settled snapshot.
    if (auto* failed = std::get_if<ActionStartError>(&outcome))
      co_return answer_start_error(reply, std::move(failed->code), failed->rejected);
    reply.succeed_json_text(records::cloud_action_snapshot_response(std::get<records::ActionSnapshot>(outcome)));
  };
  call.app->workers().spawn_task(
      run(*call.app, args.owner, std::move(args.request), channel_sink(std::move(args.on_progress)), call.reply));
}

void cloud_action_get_command(CommandCall& call, ActionArgs args) {
  auto platform_store = desktop::managed_arg<platform::PlatformStore>(call, call.name, "platform", kPlatformStoreType);
  if (!platform_store) return call.reply.fail(platform_store.error());
  call.app->workers().spawn_task(run_get(*call.app, *platform_store, args.owner, args.id, call.reply));
}

void cloud_action_cancel_command(CommandCall& call, ActionArgs args) {
  auto actions = desktop::managed_arg<CloudActionStore>(call, call.name, "actions", kActionStoreType);
  if (!actions) return call.reply.fail(actions.error());
  // A running action's signal is raised without the platform request lock, so an account change
  // waiting for that lock cannot hold the cancel up.
  auto here = cancel_cloud_action_entry(**actions, args.id, args.owner);
  if (!here) return call.reply.fail(here.error());
  if (*here) return call.reply.succeed_json_text(records::cloud_action_pending_to_json({args.id, true, std::nullopt}));
  // Looked up only now, so cancelling an action that runs here works without the platform store.
  auto platform_store = desktop::managed_arg<platform::PlatformStore>(call, call.name, "platform", kPlatformStoreType);
  if (!platform_store) return call.reply.fail(platform_store.error());
  call.app->workers().spawn_task(run_platform_cancel(*call.app, *platform_store, args.owner, args.id, call.reply));
}

}  // namespace

// Steps run in the order lock, context, account, registration, content, stream, save, and the
// first failure ends the run. `rejected` is true for failures of the context, the account, a full
// queue and the local content, which all come before the stream is opened. It is false for a
// missing store, any other registration failure and a failed save; a stream error keeps the flag
// it came with.
boost::asio::awaitable<StartOutcome> start_cloud_action(desktop::App& app, base::Uuid owner,
                                                        records::ActionRequest request, ActionProgressSink sink) {
  auto platform_store = app.managed<platform::PlatformStore>();
  auto actions = app.managed<CloudActionStore>();
  if (!platform_store || !actions) co_return start_failure(std::string(kActionStateUnavailable), false);
  auto shared = co_await platform_store->session_lock.read();
  auto built = co_await platform::platform_api_url(app, *platform_store);
  if (!built) co_return start_failure(built.error(), true);
  platform::PlatformRequestContext context = std::move(*built);
  if (auto same = platform::ensure_same_account(context, owner); !same) co_return start_failure(same.error(), true);
  // Registered only after the account check, so a start for another account never takes a place in
  // the registry, and before the content is built, so a cancel can find the action during that
  // work too.
  auto registered = register_cloud_action(actions, request.id, owner, request.kind);
  if (!registered) co_return start_failure(registered.error(), registered.error() == kActionQueueFull);
  // Has to stay in a local of this coroutine: the stream below reads its cancel signal, and the
  // action counts as running until the save is over. Locals go in reverse order, so it ends before
  // the lock is released.
  CloudActionRegistration registration = std::move(*registered);
  // A request with a text works on that text alone; a voice request carries its transcript window,
  // built from this machine's files whatever the page put in. One that cannot be built is not sent.
  auto completing = complete_local_content(app, request, owner);
  Status completed = co_await std::move(completing);
  if (!completed) co_return start_failure(std::move(completed.error()), true);
  auto outcome = co_await stream_cloud_action(context, request, registration.cancel(), sink, actions->timing);
  // A failed stream is returned before the save, so nothing is written for it.
  if (std::holds_alternative<ActionStartError>(outcome)) co_return outcome;
  records::ActionSnapshot snapshot = std::move(std::get<records::ActionSnapshot>(outcome));
  auto save = [&app, owner, &request, &snapshot]() -> Status {
    auto dir = app.app_data_dir();
    if (!dir) return fail(std::string(kActionStorageUnavailable));
    return write_local_action_content(base::posix_file_system(), *dir, owner, request, snapshot);
  };
  auto saved = co_await on_blocking(app, save);
  // The snapshot is answered only once it is on disk; when the save fails the caller gets the
  // storage error in its place.
  if (!saved) co_return start_failure(saved.error(), false);
  co_return snapshot;
}

// The error lists follow what each command touches: the lookup reads a saved file and so lists the
// storage code, while the cancel reads no file and lists the state code of the registry.
std::vector<desktop::CommandEntry> cloud_action_commands() {
  using records::ActionSnapshot;
  // A failed start answers its code inside an ActionStartError record.
  const desktop::CommandAccess start{.errors = {kActionStateUnavailable, kActionAlreadyRunning, kActionQueueFull,
                                                kActionCancelled, kActionStorageUnavailable, kInvalidBody,
                                                kInvalidPlatformStream, base::kAuthRequired, kAccountChanged}};
  const desktop::CommandAccess lookup{.errors = {kActionStorageUnavailable, base::kAuthRequired, kAccountChanged}};
  const desktop::CommandAccess cancel{.errors = {kActionStateUnavailable, base::kAuthRequired, kAccountChanged}};
  return {
      desktop::declare<StartArgs, ActionSnapshot>("cloud_action_start", desktop::RunKind::async,
                                                  cloud_action_start_command, start),
      desktop::declare<ActionArgs, ActionSnapshot>("cloud_action_get", desktop::RunKind::async,
                                                   cloud_action_get_command, lookup),
      desktop::declare<ActionArgs, records::ActionCancelOutcome>("cloud_action_cancel", desktop::RunKind::async,
                                                                 cloud_action_cancel_command, cancel),
  };
}

}  // namespace tolvek::cloud_actions
