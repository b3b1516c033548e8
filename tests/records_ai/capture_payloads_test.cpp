/*
 * Pins the JSON sent back for captures, status, model lists and excerpts, and the reading of
 * command arguments. Builders such as capture_content_from_blocks turn records into a payload, and
 * the writers' output is compared with literal text, so key order and the choice between null and
 * an absent key are part of the contract. The argument tests look up one key in a command payload
 * and compare the value or the full error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/value_reader.hpp"
#include "records/capture_payloads.hpp"

namespace tolvek::records {
namespace {

TEST(CapturePayloads, CaptureContent) {
  EXPECT_EQ(capture_content_to_json(capture_content_from_blocks("capture-1-2", 5, {}, 3, 1)),
            R"({"captureId":"capture-1-2","captureMs":5,"recognizedText":"","textBlockCount":0,"postCaptureMs":3,"ocrMs":1})");
  // The texts are joined with a newline, and the empty middle block still counts, which gives two
  // newlines in a row and a count of 3.
  const std::vector<OcrBlock> blocks = {{"first", std::nullopt, {}}, {"", std::nullopt, {}}, {"thïrd\"", 1.0, {}}};
  // Converting before multiplying keeps the product in CaptureMillis. Ten times the largest 64-bit
  // value would wrap in 64 bits, yet it must be written out in full as 184467440737095516150.
  const CaptureMillis big = CaptureMillis{std::numeric_limits<std::uint64_t>::max()} * 10;
  EXPECT_EQ(capture_content_to_json(capture_content_from_blocks("c", big, blocks, 0, 0)),
            R"({"captureId":"c","captureMs":184467440737095516150,"recognizedText":"first\n\nthïrd\"",)"
            R"("textBlockCount":3,"postCaptureMs":0,"ocrMs":0})");
}

// The response gives the number of ignored regions, not their texts, and an unknown generation
// time is written as null. The outer keys are in alphabetical order, while a task keeps its own
// field order with `quiz` first.
TEST(CapturePayloads, CaptureResult) {
  ModelCaptureBatch batch{CaptureStatus::needs_recapture, "sum", "note", {}, {}};
  auto empty = capture_result_from_batch({"m", AiProvider::alibaba}, "c1", std::nullopt, batch);
  EXPECT_EQ(capture_result_response(empty),
            R"({"analysisSource":{"model":"m","provider":"alibaba"},"captureId":"c1","generationMs":null,)"
            R"("ignoredRegionCount":0,"noteTitle":"note","status":"needs_recapture","summary":"sum","tasks":[]})");
  batch.ignored_regions = {"a", "b"};
  batch.tasks = {CaptureTask{std::nullopt, "1", "T", CaptureTaskKind::math, "Q", "A"}};
  batch.status = CaptureStatus::ok;
  auto full = capture_result_from_batch({"m", AiProvider::groq}, "c2", CaptureMillis{1234}, batch);
  EXPECT_EQ(capture_result_response(full),
            R"({"analysisSource":{"model":"m","provider":"groq"},"captureId":"c2","generationMs":1234,)"
            R"("ignoredRegionCount":2,"noteTitle":"note","status":"ok","summary":"sum",)"
            R"("tasks":[{"quiz":null,"id":"1","title":"T","kind":"math","question":"Q","answer":"A"}]})");
  // The overload that takes the batch directly must give the same text as building the result
  // first. Note that its source comes last.
  EXPECT_EQ(capture_result_response(batch, "c2", CaptureMillis{1234}, {"m", AiProvider::groq}), capture_result_response(full));
}

TEST(CapturePayloads, AutopilotStatus) {
  AutopilotStatus status{true, false, "be brief", {{"d1", "cv.pdf", "application/pdf"}}, "auto", "auto",
                         "qwen/qwen3.6-27b", false, true, std::nullopt, "minimal", std::nullopt};
  // Left without its closing brace, so that the optional `missingMaterials` key can be added at
  // the end.
  const std::string common =
      R"({"cloudConfigured":true,"apiKeyConfigured":false,"customInstructions":"be brief",)"
      R"("materials":[{"id":"d1","fileName":"cv.pdf","mimeType":"application/pdf"}],"mode":"auto",)"
      R"("answerStyle":"auto","model":"qwen/qwen3.6-27b","profileConfigured":false,"sessionReady":true,)"
      R"("supportedOutputLanguages":null,"thinkingLevel":"minimal")";
  // Two unset fields behave differently: `supportedOutputLanguages` is written as null, while
  // `missingMaterials` is left out.
  EXPECT_EQ(autopilot_status_to_json(status), common + "}");
  // An empty list is not the same as an unset one: the key now appears, with [].
  status.missing_materials = std::vector<MaterialReference>{};
  EXPECT_EQ(autopilot_status_to_json(status), common + R"(,"missingMaterials":[]})");
  // A material given without a mime type is written without the `mimeType` key.
  status.missing_materials = std::vector<MaterialReference>{{"d2", "gone.txt"}};
  status.supported_output_languages = std::vector<std::string>{"en", "nl"};
  // The languages sit in the middle of the object, so the shared prefix no longer fits and the two
  // changed parts are checked separately.
  EXPECT_NE(autopilot_status_to_json(status).find(R"("supportedOutputLanguages":["en","nl"])"), std::string::npos);
  EXPECT_TRUE(autopilot_status_to_json(status).ends_with(R"("missingMaterials":[{"id":"d2","fileName":"gone.txt"}]})"));
}

TEST(CapturePayloads, SmallResults) {
  EXPECT_EQ(capture_stream_delta_to_json({"", true}), R"({"text":"","reset":true})");
  // The overload taking text and flag separately writes the same shape as the record.
  EXPECT_EQ(capture_stream_delta_to_json("a", false), R"({"text":"a","reset":false})");
  EXPECT_EQ(capture_stream_delta_to_json({"pi\tece", false}), R"({"text":"pi\tece","reset":false})");
  EXPECT_EQ(job_import_result_to_json({"Role", "https://x.test/j/1"}),
            R"({"description":"Role","resolvedUrl":"https://x.test/j/1"})");
  EXPECT_EQ(model_list_to_json({}), "[]");
  EXPECT_EQ(model_list_to_json({{"a"}, {"b/c"}}), R"([{"id":"a"},{"id":"b/c"}])");
}

TEST(CapturePayloads, Excerpts) {
  EXPECT_EQ(excerpts_to_json_text({}), "[]");
  // The offsets count bytes, not characters: `héllo` is 5 letters but 6 bytes in UTF-8, so it runs
  // from 3 to 9 with the end excluded. The keys are in snake case here, and the text is written
  // last although it comes before the offsets in the record.
  const std::vector<Excerpt> excerpts = {{"m1", "a.txt", "héllo", 3, 9, 40}, {"m2", "b.pdf", "", 0, 0, 0}};
  const std::string text =
      R"([{"material_id":"m1","file_name":"a.txt","start_byte":3,"end_byte":9,"total_bytes":40,"text":"héllo"},)"
      R"({"material_id":"m2","file_name":"b.pdf","start_byte":0,"end_byte":0,"total_bytes":0,"text":""}])";
  EXPECT_EQ(excerpts_to_json_text(excerpts), text);
  EXPECT_EQ(json::serialize(excerpts_to_json_value(excerpts)), text);
}

TEST(CapturePayloads, CommandArguments) {
  auto mode = [](std::string_view text) {
    auto args = json::parse(text).value();
    return capture_mode_command_arg("autopilot_capture_content", "captureMode", json::CommandPayload::of(args));
  };
  // The lookup takes its own key and leaves the neighbouring argument alone.
  EXPECT_EQ(mode(R"({"captureMode":"screenInstant","captureWindow":"main"})").value(), CaptureMode::screen_instant);
  EXPECT_EQ(mode(R"({"captureMode":{"selection":null}})").value(), CaptureMode::selection);
  const std::string prefix = "invalid args `captureMode` for command `autopilot_capture_content`: ";
  EXPECT_EQ(mode(R"({"captureMode":"Screen"})").error(),
            prefix + "unknown variant `Screen`, expected one of `selection`, `screen`, `screenInstant`");
  EXPECT_EQ(mode(R"({"captureMode":{}})").error(), prefix + "invalid value: map, expected map with a single key");
  EXPECT_EQ(mode(R"({"captureMode":{"screen":1}})").error(), prefix + "invalid type: integer `1`, expected unit");
  EXPECT_EQ(mode(R"({"captureMode":0})").error(), prefix + "invalid type: integer `0`, expected string or map");

  auto window = [](std::string_view text) {
    auto args = json::parse(text).value();
    return capture_window_command_arg("autopilot_capture_content", "captureWindow", json::CommandPayload::of(args));
  };
  EXPECT_EQ(window(R"({"captureWindow":"main"})").value(), CaptureWindow::main);
  EXPECT_EQ(window(R"({"captureMode":"screen"})").error(),
            "invalid args `captureWindow` for command `autopilot_capture_content`: command autopilot_capture_content "
            "missing required key captureWindow");
  // A payload of raw bytes has no keys to look up, so it gets its own message instead of the one
  // for a missing key.
  EXPECT_EQ(capture_window_command_arg("autopilot_capture_content", "captureWindow", json::CommandPayload::raw_bytes())
                .error(),
            "invalid args `captureWindow` for command `autopilot_capture_content`: command autopilot_capture_content "
            "expected a value for key captureWindow but the IPC call used a bytes payload");
  // An argument with no name is reported as such, not as a missing key.
  auto empty_args = json::parse("{}").value();
  EXPECT_EQ(capture_window_command_arg("autopilot_capture_content", "", json::CommandPayload::of(empty_args)).error(),
            "invalid args `` for command `autopilot_capture_content`: command autopilot_capture_content has an "
            "argument with no name with a non-optional value");

  auto revision = [](std::string_view text) {
    auto args = json::parse(text).value();
    return ai_routing_command_arg("ai_routing_save", "revision", json::CommandPayload::of(args));
  };
  // A revision must be an unsigned 64-bit integer, and its largest value is read exactly. 7.0 is
  // refused although it is whole, because its type is floating point. -1 has the right type but is
  // out of range, so the message says `invalid value` instead of `invalid type`.
  EXPECT_EQ(revision(R"({"revision":7})").value(), 7u);
  EXPECT_EQ(revision(R"({"revision":18446744073709551615})").value(), std::numeric_limits<std::uint64_t>::max());
  const std::string rprefix = "invalid args `revision` for command `ai_routing_save`: ";
  EXPECT_EQ(revision(R"({"revision":7.0})").error(), rprefix + "invalid type: floating point `7.0`, expected u64");
  EXPECT_EQ(revision(R"({"revision":"7"})").error(), rprefix + "invalid type: string \"7\", expected u64");
  EXPECT_EQ(revision(R"({"revision":-1})").error(), rprefix + "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace tolvek::records
