#include "autopilot/commands/answer_capture.hpp"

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

AnswerTextSink channel_progress(StreamChannel channel) {
  return [channel = std::move(channel)](std::string_view text, bool reset) {
    try {
      channel.send(records::CaptureStreamDelta{std::string(text), reset});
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

void answer_capture_command(desktop::CommandCall& call, AnswerCaptureArgs args) {
  if (!call.app) return call.reply.fail(desktop::kNoApplicationHandle);
  auto store = desktop::managed_arg<AutopilotStore>(call, call.name, "store", "AutopilotStore");
  if (!store) return call.reply.fail(store.error());
  CaptureAnalysisInput input{std::move(args.project_id),
                             select_recent_session_history(std::move(args.session_history), kCaptureHistoryLimits),
                             channel_progress(std::move(args.on_progress)), std::move(args.capture_id)};
  auto task = answer_task(call.app, call.reply, *store, std::move(input));
  call.app->workers().spawn_task(std::move(task));
}

}  // namespace tolvek::autopilot
