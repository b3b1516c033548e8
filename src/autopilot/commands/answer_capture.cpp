#include "autopilot/commands/answer_capture.hpp"

#include <boost/json/object.hpp>

#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"

namespace tolvek::autopilot {
namespace {

// Gives the registration back however the run ends, also when its task is dropped.
struct SlotRelease {
  std::shared_ptr<AutopilotStore> store;
  AnalysisSlotGuard guard;
  ~SlotRelease() { release_capture_analysis_slot(*store, guard); }
};

boost::asio::awaitable<bool> cancelled(runtime::WatchReceiver<bool>& receiver) {
  // A change (true sent) and a closed channel both count as cancellation.
  co_await receiver.changed();
  co_return true;
}

ProgressSink channel_progress(desktop::Channel channel) {
  return [channel = std::move(channel)](std::string_view text, bool reset) {
    try {
      channel.send(boost::json::object{{"text", text}, {"reset", reset}});
    } catch (...) {
      // A page that is gone loses the message; the request goes on.
    }
  };
}

boost::asio::awaitable<void> answer_task(desktop::App* app, desktop::CommandReply reply,
                                         std::shared_ptr<AutopilotStore> store, CaptureAnalysisInput input) {
  auto run = run_capture_analysis_task(*app, std::move(store), std::move(input));
  Result<records::CaptureResult> outcome = co_await std::move(run);
  if (!outcome) co_return reply.fail(outcome.error());
  reply.succeed_json_text(records::capture_result_response(*outcome));
}

}  // namespace

boost::asio::awaitable<Result<records::CaptureResult>> run_capture_analysis_task(desktop::App& app,
                                                                               std::shared_ptr<AutopilotStore> store,
                                                                               CaptureAnalysisInput input) {
  SlotRelease release{store, register_capture_analysis(*store)};
  runtime::WatchReceiver<bool> receiver = release.guard.receiver;
  auto pipeline = run_capture_analysis(app, *store, std::move(input));
  auto cancellation = cancelled(receiver);
  auto raced = co_await runtime::select(std::move(pipeline), std::move(cancellation));
  if (raced.index() == 1) co_return fail(std::string(kAnalysisCancelled));
  co_return std::move(std::get<0>(raced));
}

void answer_capture_command(desktop::CommandCall& call) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto progress = desktop::channel_arg(call, call.name, "onProgress");
  if (!progress) return call.reply.fail(progress.error());
  auto store = desktop::store_arg<AutopilotStore>(call, call.name, "store", "AutopilotStore");
  if (!store) return call.reply.fail(store.error());
  auto capture_id = desktop::json_arg<std::string>(call, call.name, "captureId");
  if (!capture_id) return call.reply.fail(capture_id.error());
  auto project_id = desktop::json_arg<std::string>(call, call.name, "projectId");
  if (!project_id) return call.reply.fail(project_id.error());
  auto history = records::session_history_command_arg(call.name, "sessionHistory", desktop::command_payload(call));
  if (!history) return call.reply.fail(history.error());
  CaptureAnalysisInput input{*project_id, select_recent_session_history(std::move(*history), kCaptureHistoryLimits),
                             channel_progress(std::move(*progress)), *capture_id};
  auto task = answer_task(call.app, call.reply, *store, std::move(input));
  call.app->workers().spawn_task(std::move(task));
}

}  // namespace tolvek::autopilot
