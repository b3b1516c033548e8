// The check of a cloud action's answer before the workspace shows it.
#include "autopilot/capture_validation.hpp"
#include "autopilot/commands/platform_inputs.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::autopilot {

void cloud_result_command(desktop::CommandCall& call, CloudResultArgs args) {
  std::optional<records::CaptureMillis> generation;
  if (args.generation_ms) generation = records::CaptureMillis(*args.generation_ms);
  auto validated = validate_cloud_capture_result(std::move(args.capture_id), generation, args.result, args.source);
  if (!validated) return call.reply.fail(validated.error());
  call.reply.succeed_json_text(records::capture_result_response(*validated));
}

}  // namespace tolvek::autopilot
