/*
 * Builds the capture payloads, turns them into JSON and decodes single command arguments. OCR
 * blocks pass through recognized_text into a CaptureContent, and a model's batch passes through
 * capture_result_from_batch into a CaptureResult; the writers then hand the finished record to the
 * codec. The argument decoders share named_arg and differ only in the type they ask for.
 */
#include "records/capture_payloads.hpp"

#include <fmt/format.h>

namespace tolvek::records {

namespace {

template <class T>
Result<T> named_arg(std::string_view command, std::string_view key, const json::CommandPayload& args) {
  // An argument without a name is refused before the payload is looked at, because there is no key
  // to look up. For a command "x" the text begins "command x has an argument with no name".
  if (key.empty()) {
    return fail(json::invalid_args(
        key, command, fmt::format("command {} has an argument with no name with a non-optional value", command)));
  }
  return json::required_arg<T>(command, key, args);
}

}  // namespace

std::string recognized_text(const std::vector<OcrBlock>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The separator goes before each block except the first. Blocks "a", "" and "b" give a, two
    // line feeds, b: an empty block keeps its line, and an empty list gives an empty string.
    if (i > 0) out.push_back('\n');
    out.append(blocks[i].text);
  }
  return out;
}

CaptureContent capture_content_from_blocks(std::string capture_id, CaptureMillis capture_ms,
                                           const std::vector<OcrBlock>& blocks, CaptureMillis post_capture_ms,
                                           CaptureMillis ocr_ms) {
  // Filled by position, so the order must match the members of CaptureContent. The three durations
  // share one type, and swapping two of them would still compile.
  return CaptureContent{std::move(capture_id), capture_ms,      recognized_text(blocks),
                        blocks.size(),         post_capture_ms, ocr_ms};
}

CaptureResult capture_result_from_batch(AnalysisSource source, std::string capture_id,
                                        std::optional<CaptureMillis> generation_ms, const ModelCaptureBatch& batch) {
  // Only the number of ignored regions goes on, not their texts: two regions give 2. The batch is
  // const, so its title, summary and tasks are copied, while the source and id are moved.
  return CaptureResult{std::move(source),   std::move(capture_id), generation_ms, batch.ignored_regions.size(),
                       batch.note_title,    batch.status,          batch.summary, batch.tasks};
}

std::string capture_content_to_json(const CaptureContent& content) { return json::to_text(content); }
std::string capture_result_response(const CaptureResult& result) { return json::to_text(result); }
void capture_result_to_json(json::TextWriter& writer, const CaptureResult& result) { json::write(writer, result); }
std::string capture_result_response(const ModelCaptureBatch& batch, std::string_view capture_id,
                                    std::optional<CaptureMillis> generation_ms, const AnalysisSource& source) {
  return json::to_text(capture_result_from_batch(source, std::string(capture_id), generation_ms, batch));
}
std::string capture_stream_delta_to_json(std::string_view text, bool reset) {
  return json::to_text(CaptureStreamDelta{std::string(text), reset});
}
std::string autopilot_status_to_json(const AutopilotStatus& status) { return json::to_text(status); }
std::string capture_stream_delta_to_json(const CaptureStreamDelta& delta) { return json::to_text(delta); }
std::string job_import_result_to_json(const JobImportResult& result) { return json::to_text(result); }
std::string model_list_to_json(const std::vector<ModelListItem>& items) { return json::to_text(items); }
std::string excerpts_to_json_text(const std::vector<Excerpt>& excerpts) { return json::to_text(excerpts); }
boost::json::value excerpts_to_json_value(const std::vector<Excerpt>& excerpts) { return json::to_value(excerpts); }

Result<CaptureMode> capture_mode_command_arg(std::string_view command, std::string_view key,
                                             const json::CommandPayload& args) {
  return named_arg<CaptureMode>(command, key, args);
}

Result<CaptureWindow> capture_window_command_arg(std::string_view command, std::string_view key,
                                                 const json::CommandPayload& args) {
  return named_arg<CaptureWindow>(command, key, args);
}

Result<std::uint64_t> ai_routing_command_arg(std::string_view command, std::string_view key,
                                             const json::CommandPayload& args) {
  // Asks only for an unsigned 64-bit number; no narrower range is checked here.
  return named_arg<std::uint64_t>(command, key, args);
}

}  // namespace tolvek::records
