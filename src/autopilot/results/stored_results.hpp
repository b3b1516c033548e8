#pragma once
// Turning stored cloud-action results into the records the rest of the system works with: the
// decision of a Listen question detection, the answer of a Listen answer action as a capture
// result, and the questions picked for a new answer as the OCR input of a regeneration.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "autopilot/capture_validation.hpp"  // kInvalidAiResult
#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "records/capture_payloads.hpp"
#include "records/cloud_action.hpp"
#include "records/listen_answer.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kActionSourceUnavailable = "ACTION_SOURCE_UNAVAILABLE";
using base::kResultExpired;
inline constexpr std::string_view kInvalidRegenerationQuestions = "INVALID_REGENERATION_QUESTIONS";

struct AnswerNow {
  std::vector<records::ModelVoiceQuestion> questions;  // never empty
  bool operator==(const AnswerNow&) const = default;
};
struct DeferAnswer {
  bool operator==(const DeferAnswer&) const = default;
};
struct NoAnswer {
  bool operator==(const NoAnswer&) const = default;
};
using VoiceTurnDecision = std::variant<AnswerNow, DeferAnswer, NoAnswer>;

Result<VoiceTurnDecision> decode_ai_result(std::string_view result_text);

Result<records::CaptureResult> read_action_source(records::ActionSnapshot snapshot,
                                                  const records::ModelVoiceQuestion& question);

// The compact JSON array of one OCR block per question (confidence 1.0, box [0,0,1,1]).
Result<std::string> validate_regeneration_questions(const std::vector<std::string>& questions);

}  // namespace tolvek::autopilot
