// The check of a cloud action's answer before the workspace shows it.
#include "autopilot/capture_validation.hpp"
#include "autopilot/commands/platform_inputs.hpp"
#include "desktop/args.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::autopilot {

void cloud_result_command(desktop::CommandCall& call) {
  auto capture_id = desktop::json_arg<std::string>(call, call.name, "captureId");
  if (!capture_id) return call.reply.fail(capture_id.error());
  auto generation_ms = desktop::optional_arg<std::uint64_t>(call, call.name, "generationMs");
  if (!generation_ms) return call.reply.fail(generation_ms.error());
  auto result = desktop::json_arg<std::string>(call, call.name, "result");
  if (!result) return call.reply.fail(result.error());
  auto source = records::analysis_source_command_arg(call.name, "source", desktop::command_payload(call));
  if (!source) return call.reply.fail(source.error());
  std::optional<records::CaptureMillis> generation;
  if (*generation_ms) generation = records::CaptureMillis(**generation_ms);
  auto validated = validate_cloud_capture_result(std::move(*capture_id), generation, *result, *source);
  if (!validated) return call.reply.fail(validated.error());
  call.reply.succeed_json_text(records::capture_result_response(*validated));
}

}  // namespace tolvek::autopilot
