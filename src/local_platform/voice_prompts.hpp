#pragma once
// The prompts of Listen's cloud actions on the local backend, from what a request carries: the
// project context Tolvek composes for Listen (the request's audio context) and the transcript window
// of its local content (voice_window.hpp).
//
// - question detection: the new turns of the request's range, after up to a dozen earlier ones for
//   context, judged for questions the user should answer now; a final request may not defer.
// - live answer: the detected question answered in the project's mode, language, length and
//   instructions, with its job section, document excerpts, earlier answers, the recent transcript
//   and the summary of what came before.
// - context compression: the turns of the range merged into the earlier summary.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "local_platform/voice_window.hpp"
#include "records/analysis_source.hpp"
#include "records/cloud_action.hpp"
#include "records/enums.hpp"
#include "records/listen_answer.hpp"

namespace tolvek::local_platform {

struct VoicePrompts {
  std::string system;
  std::string user;
};

// The audio context of a request as Tolvek composes it: {"mode"} for a detection, {"mode",
// "output_language", "response_length", "custom_instructions", "job_context", "materials",
// "previous_suggestions"} for an answer. Every member may be left out; an empty context reads as
// the defaults.
struct ListenContext {
  records::ContextMode mode = records::ContextMode::interview;
  std::string output_language = "en";
  records::ResponseLength response_length = records::ResponseLength::balanced;
  std::string custom_instructions;
  std::string job_context;
  std::string materials = "[]";  // the document excerpts, compact JSON
  std::vector<records::SessionHistoryTurn> previous;
};
// "INVALID_BODY" for a context that is not a JSON object of that shape.
Result<ListenContext> read_listen_context(std::string_view context);

// Earlier turns a detection shows before its new ones, for context.
inline constexpr std::size_t kDetectionLeadInTurns = 12;

// "INVALID_BODY" for a context that does not read.
Result<VoicePrompts> question_detection_prompts(const records::AudioInput& audio, const VoiceWindow& window);

// The question a live answer answers: number `index` of the detection the request names, read from
// the window's kept detection result. "INVALID_BODY" when the window holds no result of that
// detection, or the result has no such question.
Result<records::ModelVoiceQuestion> answered_question(const records::AudioInput& audio, const VoiceWindow& window);

// "INVALID_BODY" for a context that does not read.
Result<VoicePrompts> live_answer_prompts(const records::AudioInput& audio, const VoiceWindow& window,
                                         const records::ModelVoiceQuestion& question);

// "INVALID_BODY" when the window holds no turn of the request's range: there is nothing to compress.
Result<VoicePrompts> context_compression_prompts(const records::AudioInput& audio, const VoiceWindow& window);

}  // namespace tolvek::local_platform
