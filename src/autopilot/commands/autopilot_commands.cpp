#include "autopilot/commands/autopilot_commands.hpp"

#include "autopilot/commands/answer_capture.hpp"
#include "autopilot/commands/autopilot_status.hpp"
#include "autopilot/commands/capture_content.hpp"
#include "autopilot/commands/platform_inputs.hpp"
#include "autopilot/commands/prepare.hpp"
#include "autopilot/commands/regenerate_answer.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"

namespace tolvek::autopilot {
namespace {

constexpr std::string_view kStoreTypeName = "AutopilotStore";

Result<std::shared_ptr<AutopilotStore>> store_of(const desktop::CommandCall& call) {
  return desktop::store_arg<AutopilotStore>(call, call.name, "store", kStoreTypeName);
}

void status_command(desktop::CommandCall& call) {
  auto store = store_of(call);
  if (!store) return call.reply.fail(store.error());
  // The workspace file is read on first use: on the blocking pool, never on a command worker.
  desktop::answer_from_blocking_task(call, [app = call.app, store = *store]() -> Result<desktop::JsonText> {
    const records::AutopilotStatus status = TRY(autopilot_status_of(*app, *store));
    return desktop::JsonText{records::autopilot_status_to_json(status)};
  });
}

void cancel_command(desktop::CommandCall& call) {
  auto store = store_of(call);
  if (!store) return call.reply.fail(store.error());
  call.reply.succeed(cancel_capture_analysis(**store));
}

}  // namespace

std::vector<desktop::CommandEntry> autopilot_commands() {
  return {
      {"autopilot_prepare", desktop::RunKind::async, prepare_command},
      {"autopilot_status", desktop::RunKind::async, status_command},
      {"autopilot_cancel_analysis", desktop::RunKind::sync, cancel_command},
      {"autopilot_answer_capture", desktop::RunKind::async, answer_capture_command},
      {"autopilot_capture_content", desktop::RunKind::async, capture_content_command},
      {"autopilot_regenerate_answer", desktop::RunKind::async, regenerate_answer_command},
      {"autopilot_cloud_input", desktop::RunKind::async, cloud_input_command},
      {"autopilot_regeneration_input", desktop::RunKind::async, regeneration_input_command},
      {"autopilot_cloud_result", desktop::RunKind::sync, cloud_result_command},
  };
}

}  // namespace tolvek::autopilot
