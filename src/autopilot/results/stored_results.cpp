/*
 * Turns stored model output into typed records, and picked questions into OCR-style JSON. Each
 * function checks its input first and returns a fixed error text rather than a partly filled
 * record. The functions share no state and do not call one another; the parsing and the JSON
 * writing are left to the records helpers.
 */
#include "autopilot/results/stored_results.hpp"

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "records/ocr_block_json.hpp"

namespace tolvek::autopilot {

Result<VoiceTurnDecision> decode_ai_result(std::string_view result_text) {
  auto turn = records::model_voice_turn_from_text(result_text);
  if (!turn) return fail(std::string(kInvalidAiResult));
  // Decision and questions must agree: "answer" without questions, or "defer" or "none" with one,
  // falls through to the error at the end.
  if (turn->decision == "answer" && !turn->questions.empty()) return AnswerNow{std::move(turn->questions)};
  if (turn->decision == "defer" && turn->questions.empty()) return DeferAnswer{};
  if (turn->decision == "none" && turn->questions.empty()) return NoAnswer{};
  return fail(std::string(kInvalidAiResult));
}

Result<records::CaptureResult> read_action_source(records::ActionSnapshot snapshot,
                                                  const records::ModelVoiceQuestion& question) {
  // The source is checked before the result, so a snapshot that lacks both reports
  // ACTION_SOURCE_UNAVAILABLE.
  if (!snapshot.source) return fail(std::string(kActionSourceUnavailable));
  if (!snapshot.result) return fail(std::string(kResultExpired));
  auto answer = records::model_voice_answer_from_text(*snapshot.result);
  if (!answer || base::is_blank(answer->answer)) return fail(std::string(kInvalidAiResult));
  const std::string id = base::to_string(snapshot.id);
  records::CaptureResult result;
  result.analysis_source = {std::move(snapshot.source->model), snapshot.source->provider};
  // The capture and its single task carry the same id, the action's.
  result.capture_id = id;
  result.note_title = question.note_title;
  records::CaptureTask task;
  task.id = id;
  task.title = question.note_title;
  task.question = question.question;
  task.answer = std::move(answer->answer);
  task.kind = records::CaptureTaskKind::spoken;
  result.tasks.push_back(std::move(task));
  return result;
}

Result<std::string> validate_regeneration_questions(const std::vector<std::string>& questions) {
  if (questions.empty()) return fail(std::string(kInvalidRegenerationQuestions));
  std::vector<records::OcrBlock> blocks;
  blocks.reserve(questions.size());
  for (const std::string& question : questions) {
    // One blank entry rejects the entire list; otherwise the blocks keep the order of the
    // questions.
    if (base::is_blank(question)) return fail(std::string(kInvalidRegenerationQuestions));
    blocks.push_back({question, 1.0, {0.0, 0.0, 1.0, 1.0}});
  }
  return records::ocr_blocks_to_json_text(blocks);
}

}  // namespace tolvek::autopilot
