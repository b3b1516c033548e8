#include "autopilot/commands/autopilot_commands.hpp"

#include "autopilot/capture_validation.hpp"
#include "autopilot/commands/answer_capture.hpp"
#include "autopilot/commands/autopilot_status.hpp"
#include "autopilot/commands/capture_content.hpp"
#include "autopilot/commands/platform_inputs.hpp"
#include "autopilot/commands/prepare.hpp"
#include "autopilot/commands/regenerate_answer.hpp"
#include "autopilot/results/stored_results.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "base/error_codes.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"

namespace tolvek::autopilot {
namespace {

constexpr std::string_view kStoreTypeName = "AutopilotStore";

Result<std::shared_ptr<AutopilotStore>> store_of(const desktop::CommandCall& call) {
  return desktop::managed_arg<AutopilotStore>(call, call.name, "store", kStoreTypeName);
}

using desktop::NoArgs;
using desktop::RunKind;
using records::AutopilotStatus;
using records::CaptureResult;

void status_command(desktop::CommandCall& call, NoArgs) {
  auto store = store_of(call);
  if (!store) return call.reply.fail(store.error());
  // The workspace file is read on first use: on the blocking pool, never on a command worker.
  desktop::answer_from_blocking_task(call, [app = call.app, store = *store]() -> Result<desktop::JsonText> {
    const records::AutopilotStatus status = TRY(autopilot_status_of(*app, *store));
    return desktop::JsonText{records::autopilot_status_to_json(status)};
  });
}

void cancel_command(desktop::CommandCall& call, NoArgs) {
  auto store = store_of(call);
  if (!store) return call.reply.fail(store.error());
  call.reply.succeed(cancel_capture_analysis(**store));
}

}  // namespace

std::vector<desktop::CommandEntry> autopilot_commands() {
  return {
      desktop::declare<PrepareArgs, AutopilotStatus>("autopilot_prepare", RunKind::async, prepare_command),
      desktop::declare<NoArgs, AutopilotStatus>("autopilot_status", RunKind::async, status_command),
      desktop::declare<NoArgs, bool>("autopilot_cancel_analysis", RunKind::sync, cancel_command),
      desktop::declare<AnswerCaptureArgs, CaptureResult>("autopilot_answer_capture", RunKind::async,
                                                         answer_capture_command, {.errors = {kInvalidAiResult}}),
      desktop::declare<CaptureContentArgs, records::CaptureContent>(
          "autopilot_capture_content", RunKind::async, capture_content_command,
          {.errors = {base::kAuthRequired, base::kCaptureInProgress}}),
      desktop::declare<RegenerateAnswerArgs, CaptureResult>(
          "autopilot_regenerate_answer", RunKind::async, regenerate_answer_command,
          {.errors = {base::kAuthRequired, kInvalidRegenerationQuestions, kInvalidAiResult}}),
      desktop::declare<CloudInputArgs, std::string>("autopilot_cloud_input", RunKind::async, cloud_input_command,
                                                    {.errors = {kCaptureNotAvailable, kCaptureIdMismatch}}),
      desktop::declare<RegenerationInputArgs, std::string>("autopilot_regeneration_input", RunKind::async,
                                                           regeneration_input_command,
                                                           {.errors = {kInvalidRegenerationQuestions}}),
      desktop::declare<CloudResultArgs, CaptureResult>("autopilot_cloud_result", RunKind::sync, cloud_result_command,
                                                       {.errors = {kInvalidAiResult}}),
  };
}

}  // namespace tolvek::autopilot
