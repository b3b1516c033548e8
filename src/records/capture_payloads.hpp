/*
 * Pairs each payload struct with a json_record overload that ties its members to their JSON keys,
 * and declares the functions that build, write and decode these payloads. The overloads stand in
 * the same namespace as the structs, so the codec can find them by argument-dependent lookup
 * through std::type_identity. Nested members, such as the tasks of a result, bring their own
 * records from the included headers. A new member therefore has to be added to both the struct and
 * its record, or it takes part in comparison but not in the JSON.
 */
#pragma once
// What the capture-and-answer road hands to the front end and into prompts: capture content, the
// validated capture result, the AI workspace status, streamed answer pieces, document excerpts, the
// job import result and model list items; and the decoders of the capture commands' arguments.
// Every writer gives compact JSON text with the keys in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "records/analysis_source.hpp"
#include "records/capture_batch.hpp"
#include "records/capture_mode.hpp"
#include "records/ocr_block.hpp"
#include "records/project_material.hpp"

namespace tolvek::records {

using CaptureMillis = unsigned __int128;

// A piece of a document's text with its place in the whole. Nothing here ties the three numbers to
// the text or to one another, so the code that fills the struct has to keep them consistent.
struct Excerpt {
  std::string material_id;
  std::string file_name;
  std::string text;
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::uint64_t total_bytes = 0;

  bool operator==(const Excerpt&) const = default;
};

// The block count is not a line count. Blocks "a", line feed, "b" in one and "c" in another give a
// count of 2 but three lines of recognized_text.
struct CaptureContent {
  std::string capture_id;
  // An unmeasured duration stays 0 and cannot be told from a measured 0; among the durations in
  // these payloads, only generation_ms has an absent state.
  CaptureMillis capture_ms = 0;
  std::string recognized_text;
  std::uint64_t text_block_count = 0;
  CaptureMillis post_capture_ms = 0;
  CaptureMillis ocr_ms = 0;

  bool operator==(const CaptureContent&) const = default;
};

// Member order matters: capture_result_from_batch fills this struct by position. Exchanging
// note_title and summary here, for example, would still compile there and would put each text
// under the other's key.
struct CaptureResult {
  AnalysisSource analysis_source;
  std::string capture_id;
  std::optional<CaptureMillis> generation_ms;
  // The size of the batch's ignored_regions; the region texts themselves have no place in this
  // payload.
  std::uint64_t ignored_region_count = 0;
  std::string note_title;
  CaptureStatus status = CaptureStatus::ok;
  std::string summary;
  std::vector<CaptureTask> tasks;

  bool operator==(const CaptureResult&) const = default;
};

// The string settings start empty here, whereas a new AutopilotProfile starts with "auto" for mode
// and answer style and with default model and thinking level. A status that is not filled in
// therefore does not show the profile's defaults.
struct AutopilotStatus {
  bool cloud_configured = false;
  bool api_key_configured = false;
  std::string custom_instructions;
  std::vector<AutopilotMaterialSummary> materials;
  std::string mode;
  std::string answer_style;
  std::string model;
  bool profile_configured = false;
  bool session_ready = false;
  // No value and an empty list are two different states, and the comparison below tells them
  // apart.
  std::optional<std::vector<std::string>> supported_output_languages;
  std::string thinking_level;
  // Present in the status of a prepared session only; the key is left out otherwise.
  std::optional<std::vector<MaterialReference>> missing_materials;

  bool operator==(const AutopilotStatus&) const = default;
};

struct CaptureStreamDelta {
  std::string text;
  bool reset = false;

  bool operator==(const CaptureStreamDelta&) const = default;
};

struct JobImportResult {
  std::string description;
  std::string resolved_url;

  bool operator==(const JobImportResult&) const = default;
};

// A struct around a single string makes each list entry an object: one item "m" is written as an
// array holding an object whose id is "m", not as an array of bare strings.
struct ModelListItem {
  std::string id;

  bool operator==(const ModelListItem&) const = default;
};

constexpr auto json_record(std::type_identity<Excerpt>) {
  namespace j = tolvek::json;
  // These keys are spelled with underscores, unlike captureId and the other compound keys of the
  // neighbouring records. The text is listed last here although it is the third member of the
  // struct, so the position numbers come ahead of it.
  return j::record<Excerpt>("Excerpt", j::required("material_id", &Excerpt::material_id),
                            j::required("file_name", &Excerpt::file_name),
                            j::required("start_byte", &Excerpt::start_byte),
                            j::required("end_byte", &Excerpt::end_byte),
                            j::required("total_bytes", &Excerpt::total_bytes), j::required("text", &Excerpt::text));
}

constexpr auto json_record(std::type_identity<CaptureContent>) {
  namespace j = tolvek::json;
  // The keys are spelled out apart from the member names, so renaming a member leaves the JSON as
  // it is, while changing a key here changes what the front end receives.
  return j::record<CaptureContent>("CaptureContent", j::required("captureId", &CaptureContent::capture_id),
                                   j::required("captureMs", &CaptureContent::capture_ms),
                                   j::required("recognizedText", &CaptureContent::recognized_text),
                                   j::required("textBlockCount", &CaptureContent::text_block_count),
                                   j::required("postCaptureMs", &CaptureContent::post_capture_ms),
                                   j::required("ocrMs", &CaptureContent::ocr_ms));
}

constexpr auto json_record(std::type_identity<CaptureResult>) {
  namespace j = tolvek::json;
  // generationMs may have no value, but it is not marked omit_if_absent as missingMaterials is in
  // AutopilotStatus.
  return j::record<CaptureResult>("CaptureResult", j::required("analysisSource", &CaptureResult::analysis_source),
                                  j::required("captureId", &CaptureResult::capture_id),
                                  j::optional("generationMs", &CaptureResult::generation_ms),
                                  j::required("ignoredRegionCount", &CaptureResult::ignored_region_count),
                                  j::required("noteTitle", &CaptureResult::note_title),
                                  j::required("status", &CaptureResult::status),
                                  j::required("summary", &CaptureResult::summary),
                                  j::required("tasks", &CaptureResult::tasks));
}

constexpr auto json_record(std::type_identity<AutopilotStatus>) {
  namespace j = tolvek::json;
  using S = AutopilotStatus;
  // The two optional fields are treated differently: missingMaterials loses its key when it has no
  // value, while supportedOutputLanguages carries no such mark. An empty missing list is still a
  // value, so it keeps its key.
  return j::record<S>("AutopilotStatus", j::required("cloudConfigured", &S::cloud_configured),
                      j::required("apiKeyConfigured", &S::api_key_configured),
                      j::required("customInstructions", &S::custom_instructions),
                      j::required("materials", &S::materials), j::required("mode", &S::mode),
                      j::required("answerStyle", &S::answer_style), j::required("model", &S::model),
                      j::required("profileConfigured", &S::profile_configured),
                      j::required("sessionReady", &S::session_ready),
                      j::optional("supportedOutputLanguages", &S::supported_output_languages),
                      j::required("thinkingLevel", &S::thinking_level),
                      j::optional("missingMaterials", &S::missing_materials).omit_if_absent());
}

constexpr auto json_record(std::type_identity<CaptureStreamDelta>) {
  namespace j = tolvek::json;
  // Both fields are required, so reset is part of each piece, also when it is false.
  return j::record<CaptureStreamDelta>("CaptureStreamDelta", j::required("text", &CaptureStreamDelta::text),
                                       j::required("reset", &CaptureStreamDelta::reset));
}

constexpr auto json_record(std::type_identity<JobImportResult>) {
  namespace j = tolvek::json;
  return j::record<JobImportResult>("JobImportResult", j::required("description", &JobImportResult::description),
                                    j::required("resolvedUrl", &JobImportResult::resolved_url));
}

constexpr auto json_record(std::type_identity<ModelListItem>) {
  namespace j = tolvek::json;
  return j::record<ModelListItem>("ModelListItem", j::required("id", &ModelListItem::id));
}

// The blocks' texts joined by line feeds, with no line feed at the end.
std::string recognized_text(const std::vector<OcrBlock>& blocks);
// Content whose text and block count come from the same block list.
CaptureContent capture_content_from_blocks(std::string capture_id, CaptureMillis capture_ms,
                                           const std::vector<OcrBlock>& blocks, CaptureMillis post_capture_ms,
                                           CaptureMillis ocr_ms);
// The result handed to the workspace for a read (and validated) model answer.
CaptureResult capture_result_from_batch(AnalysisSource source, std::string capture_id,
                                        std::optional<CaptureMillis> generation_ms, const ModelCaptureBatch& batch);

std::string capture_content_to_json(const CaptureContent& content);
std::string capture_result_response(const CaptureResult& result);
// Builds the CaptureResult from its parts first, so the text equals that of the overload above for
// the same data.
std::string capture_result_response(const ModelCaptureBatch& batch, std::string_view capture_id,
                                    std::optional<CaptureMillis> generation_ms, const AnalysisSource& source);
// Writes into a writer the caller already holds, so the result can be placed inside a larger
// document.
void capture_result_to_json(json::TextWriter& writer, const CaptureResult& result);
std::string autopilot_status_to_json(const AutopilotStatus& status);
std::string capture_stream_delta_to_json(const CaptureStreamDelta& delta);
// Spares the caller the struct; the text is copied into one before writing.
std::string capture_stream_delta_to_json(std::string_view text, bool reset);
std::string job_import_result_to_json(const JobImportResult& result);
std::string model_list_to_json(const std::vector<ModelListItem>& items);
std::string excerpts_to_json_text(const std::vector<Excerpt>& excerpts);
// Gives a JSON value instead of text, for callers that build a larger value around the excerpts.
boost::json::value excerpts_to_json_value(const std::vector<Excerpt>& excerpts);

// Argument decoders; failures are the command's invalid-argument error text.
Result<CaptureMode> capture_mode_command_arg(std::string_view command, std::string_view key,
                                             const json::CommandPayload& args);
Result<CaptureWindow> capture_window_command_arg(std::string_view command, std::string_view key,
                                                 const json::CommandPayload& args);
// The two decoders above yield an enumerator; this one yields a bare number, so no table of names
// limits what it accepts.
Result<std::uint64_t> ai_routing_command_arg(std::string_view command, std::string_view key,
                                             const json::CommandPayload& args);

}  // namespace tolvek::records
