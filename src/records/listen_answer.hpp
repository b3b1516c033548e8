#pragma once
// What a model answers during Listen: for a stretch of transcript, a decision and the questions it
// found; for one question, the answer text. Read only, from the whole reply text.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct ModelVoiceQuestion {
  std::string note_title;
  std::string question;

  bool operator==(const ModelVoiceQuestion&) const = default;
};

struct ModelVoiceTurn {
  // "answer", "defer" or "none"; any other text reads but makes the turn invalid.
  std::string decision;
  std::vector<ModelVoiceQuestion> questions;

  bool operator==(const ModelVoiceTurn&) const = default;
};

struct ModelVoiceAnswer {
  std::string answer;

  bool operator==(const ModelVoiceAnswer&) const = default;
};

constexpr auto json_record(std::type_identity<ModelVoiceQuestion>) {
  namespace j = tolvek::json;
  return j::record<ModelVoiceQuestion>("ModelVoiceQuestion", j::required("noteTitle", &ModelVoiceQuestion::note_title),
                                       j::required("question", &ModelVoiceQuestion::question));
}

constexpr auto json_record(std::type_identity<ModelVoiceTurn>) {
  namespace j = tolvek::json;
  return j::record<ModelVoiceTurn>("ModelVoiceTurn", j::required("decision", &ModelVoiceTurn::decision),
                                   j::defaulted("questions", &ModelVoiceTurn::questions));
}

constexpr auto json_record(std::type_identity<ModelVoiceAnswer>) {
  namespace j = tolvek::json;
  return j::record<ModelVoiceAnswer>("ModelVoiceAnswer", j::required("answer", &ModelVoiceAnswer::answer)).strict();
}

Result<ModelVoiceTurn> model_voice_turn_parse(std::string_view text);
Result<ModelVoiceAnswer> model_voice_answer_parse(std::string_view text);
inline Result<ModelVoiceTurn> model_voice_turn_from_text(std::string_view text) { return model_voice_turn_parse(text); }
inline Result<ModelVoiceAnswer> model_voice_answer_from_text(std::string_view text) {
  return model_voice_answer_parse(text);
}

enum class VoiceTurnDecision { answer_now, decide_later, nothing_to_answer };

// The decision a turn stands for; none for a turn that must be refused.
std::optional<VoiceTurnDecision> voice_turn_decision(const ModelVoiceTurn& turn);
// False for an answer that is empty or only white space.
bool voice_answer_is_usable(const ModelVoiceAnswer& answer);

}  // namespace tolvek::records
