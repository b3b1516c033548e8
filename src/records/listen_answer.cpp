/*
 * Reads a model's replies from JSON text and then judges them: parsing settles only the form, and
 * the two checks after it decide whether the content can be used.
 */
#include "records/listen_answer.hpp"

#include "base/text.hpp"

namespace tolvek::records {

Result<ModelVoiceTurn> model_voice_turn_parse(std::string_view text) { return json::from_text<ModelVoiceTurn>(text); }

Result<ModelVoiceAnswer> model_voice_answer_parse(std::string_view text) {
  return json::from_text<ModelVoiceAnswer>(text);
}

std::optional<VoiceTurnDecision> voice_turn_decision(const ModelVoiceTurn& turn) {
  if (turn.decision == "answer") {
    if (turn.questions.empty()) return std::nullopt;
    return VoiceTurnDecision::answer_now;
  }
  // Past this point the decision is not "answer", so a "defer" or "none" that still lists
  // questions contradicts itself and is refused.
  if (!turn.questions.empty()) return std::nullopt;
  if (turn.decision == "defer") return VoiceTurnDecision::decide_later;
  if (turn.decision == "none") return VoiceTurnDecision::nothing_to_answer;
  return std::nullopt;
}

bool voice_answer_is_usable(const ModelVoiceAnswer& answer) { return !base::is_blank(answer.answer); }

}  // namespace tolvek::records
