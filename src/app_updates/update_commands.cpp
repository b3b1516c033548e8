/*
 * Registers the page's update commands and runs each one as a coroutine on the app's workers. A
 * command's handler hands its run to `start`, which finds the shared pending-update store and
 * spawns the run with it. The run takes the store's operation lock, awaits the check, download or
 * restart function, and answers through the reply with a value or an error text. Since the runs
 * share that one lock, a second command waits for the first and does not change the state under
 * it.
 */
#include "app_updates/update_commands.hpp"

#include "app_updates/error_codes.hpp"
#include "app_updates/pending_update.hpp"
#include "app_updates/update_check.hpp"
#include "app_updates/update_download.hpp"
#include "app_updates/update_install.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/command_contract.hpp"

namespace tolvek::app_updates {
namespace {

using desktop::CommandCall;
using desktop::CommandReply;

using DownloadChannel = desktop::ProgressChannel<DownloadEvent>;

struct DownloadArgs {
  DownloadChannel on_event;
};
constexpr auto json_record(std::type_identity<DownloadArgs>) {
  namespace j = tolvek::json;
  return j::record<DownloadArgs>("DownloadUpdateArgs", j::required("onEvent", &DownloadArgs::on_event));
}

constexpr std::string_view kStoreKey = "pendingUpdate";
constexpr std::string_view kStoreType = "PendingUpdate";

boost::asio::awaitable<void> run_check(desktop::App& app, std::shared_ptr<PendingUpdate> store, CommandReply reply) {
  // `held` keeps the lock until the coroutine ends, across the co_awaits below; an unnamed
  // temporary would release it at the end of this line.
  auto held = co_await store->operation_lock.lock();
  auto outcome = co_await check_for_app_update(app, *store);
  if (!outcome) co_return reply.fail(error_chain_text(outcome.error()));
  reply.succeed(json::to_value(*outcome));
}

boost::asio::awaitable<void> run_download(desktop::App& app, std::shared_ptr<PendingUpdate> store,
                                          DownloadChannel channel, CommandReply reply) {
  auto held = co_await store->operation_lock.lock();
  // The check runs under the same lock as the download, so the offer it stores is the one the
  // download then takes.
  auto checked = co_await check_for_app_update(app, *store);
  if (auto go_on = download_update_without_check(checked, *store); !go_on) co_return reply.fail(go_on.error());
  // The page's events go as they come; a page that is gone no longer takes them.
  DownloadEventSink sink = [channel](const DownloadEvent& event) { return channel.send(event); };
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto downloading = download_pending_update(app, *store, sink);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return reply.fail(downloaded.error());
  reply.succeed(boost::json::value(*downloaded));
}

boost::asio::awaitable<void> run_restart(desktop::App& app, std::shared_ptr<PendingUpdate> store, CommandReply reply) {
  auto held = co_await store->operation_lock.lock();
  auto restarted = co_await restart_to_update(app, *store);
  if (!restarted) co_return reply.fail(restarted.error());
  reply.succeed(nullptr);
}

// The run goes on after the handler has returned, so the store goes in as a shared_ptr and the
// extras are moved into the coroutine's own parameters. The app goes in by reference and must
// outlive the task.
template <typename Run, typename... Extra>
void start(CommandCall& call, Run run, Extra... extra) {
  auto store = desktop::managed_arg<PendingUpdate>(call, call.name, kStoreKey, kStoreType);
  if (!store) return call.reply.fail(store.error());
  call.app->workers().spawn_task(run(*call.app, *store, std::move(extra)..., call.reply));
}

}  // namespace

std::vector<desktop::CommandEntry> update_commands() {
  // A restart may have to download the package first, so the stall code is declared here beside
  // the version codes.
  const desktop::CommandAccess install{.errors = {kUpdateVersionMismatch, kUpdateVersionNotNewer, kUpdateVersionUnreadable,
                                                  kUpdateDownloadStalled}};
  const desktop::CommandAccess download{.errors = {kUpdateDownloadStalled}};
  return {
      desktop::declare<desktop::NoArgs, UpdateCheckResult>(
          "check_for_update", desktop::RunKind::async,
          [](CommandCall& call, desktop::NoArgs) { start(call, run_check); }),
      desktop::declare<DownloadArgs, std::string>(
          "download_update", desktop::RunKind::async,
          [](CommandCall& call, DownloadArgs args) { start(call, run_download, std::move(args.on_event)); }, download),
      desktop::declare<desktop::NoArgs, desktop::NoAnswer>(
          "restart_to_update", desktop::RunKind::async,
          [](CommandCall& call, desktop::NoArgs) { start(call, run_restart); }, install),
  };
}

}  // namespace tolvek::app_updates
