/*
 * Holds the instruction text for each context mode and builds the JSON object that serves them,
 * keyed by wire name. The builder takes every text from the switch, so the wording stands in one
 * place.
 */
#include "local_platform/mode_prompts.hpp"

#include <array>

namespace tolvek::local_platform {

std::string_view mode_prompt(records::ContextMode mode) {
  switch (mode) {
    case records::ContextMode::interview:
      return "The user is in a job interview. Answer the interviewer's questions as the candidate would: first "
             "person, direct, grounded in the candidate's documents and the job posting, with one concrete example "
             "where it helps.";
    case records::ContextMode::coding_interview:
      return "The user is in a coding interview. For each problem give a correct, idiomatic solution, explain the "
             "approach briefly and state its time and space complexity.";
    case records::ContextMode::quiz_test:
      return "The user is taking a quiz or test. For each question pick the correct option (or give the exact "
             "answer) and justify it in one or two sentences.";
    case records::ContextMode::call:
      return "The user is in a meeting or call. Answer what is asked of them clearly and briefly, using the "
             "project's documents for facts.";
  }
  // Reached only by a value outside the cases above, which gets an empty view. The other views
  // point at string literals, so callers may keep them.
  return {};
}

boost::json::object mode_prompts_document() {
  boost::json::object out;
  // A new mode needs an entry here as well as a case above; without it the answer simply lacks
  // that mode.
  constexpr std::array modes{records::ContextMode::interview, records::ContextMode::coding_interview,
                             records::ContextMode::quiz_test, records::ContextMode::call};
  for (auto mode : modes) out[records::context_mode_as_str(mode)] = mode_prompt(mode);
  return out;
}

}  // namespace tolvek::local_platform
