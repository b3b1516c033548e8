/*
 * Readies a project for capture analysis and answers with the current status. prepare_command
 * looks up the store and spawns prepare_task, which awaits prepare and sends the one reply.
 * prepare first checks the documents on the blocking pool, then runs the own-key preparation if
 * the platform is not configured, and reads the status last. An error in one of these steps ends
 * the chain and becomes the reply.
 */
#include "autopilot/commands/prepare.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "autopilot/commands/autopilot_status.hpp"
#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/pipeline/preparation.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "autopilot/workspace/ai_workspace_file.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "platform/platform.hpp"
#include "runtime/task.hpp"

namespace tolvek::autopilot {
namespace {

using Missing = std::vector<records::MaterialReference>;

// Resolves the context, loads its documents into the text cache and lists those whose file is gone.
// Blocking.
Result<Missing> check_project_documents_job(const desktop::App& app, const std::string& project_id) {
  const context::EffectiveProjectContext effective = TRY(context::effective_project_context(app, project_id));
  // Only the side effect and the error matter here: the indexed documents stay in the process-wide
  // cache, and the returned list is dropped.
  TRY(load_context_materials(effective.context, effective.documents_dir, process_material_cache()));
  return context::collect_project_context_status(base::posix_file_system(), effective.context.materials,
                                                 effective.documents_dir);
}

boost::asio::awaitable<Result<records::AutopilotStatus>> prepare(desktop::App& app, std::shared_ptr<AutopilotStore> store,
                                                    std::string project_id) {
  desktop::App* handle = &app;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto check = [handle, project_id]() -> Result<Missing> { return check_project_documents_job(*handle, project_id); };
  auto checking = desktop::on_blocking(app, std::move(check));
  Result<Missing> missing_or_error = co_await std::move(checking);
  auto missing = CO_TRY(std::move(missing_or_error));

  if (!platform::platform_is_configured(app)) {
    std::string id = project_id;
    auto preparing = prepare_capture_analysis(app, *store, std::move(id));
    Result<Preparation> prepared = co_await std::move(preparing);
    // The prepared value is thrown away; a failure still ends the command with its error.
    CO_TRY(std::move(prepared));
  }

  // The workspace file is read on first use: on the blocking pool, under the store lock.
  auto status_job = [handle, store]() -> Result<records::AutopilotStatus> { return autopilot_status_of(*handle, *store); };
  auto reading = desktop::on_blocking(app, std::move(status_job));
  Result<records::AutopilotStatus> status_or_error = co_await std::move(reading);
  auto status = CO_TRY(std::move(status_or_error));
  // The status job knows nothing of the earlier document check, so its list is added here. Missing
  // files are reported inside a successful status, not as an error.
  status.missing_materials = std::move(missing);
  co_return status;
}

boost::asio::awaitable<void> prepare_task(desktop::App* app, desktop::CommandReply reply,
                                          std::shared_ptr<AutopilotStore> store, std::string project_id) {
  auto body = prepare(*app, std::move(store), std::move(project_id));
  Result<records::AutopilotStatus> outcome = co_await std::move(body);
  if (!outcome) co_return reply.fail(outcome.error());
  reply.succeed_json_text(records::autopilot_status_to_json(*outcome));
}

}  // namespace

void prepare_command(desktop::CommandCall& call, PrepareArgs args) {
  // Failures found before the task is spawned are answered here; after that, prepare_task alone
  // replies.
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto store = desktop::managed_arg<AutopilotStore>(call, call.name, "store", "AutopilotStore");
  if (!store) return call.reply.fail(store.error());
  auto task = prepare_task(call.app, call.reply, *store, std::move(args.project_id));
  call.app->workers().spawn_task(std::move(task));
}

}  // namespace tolvek::autopilot
