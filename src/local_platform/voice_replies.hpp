#pragma once
// What the local backend keeps of a model's reply to a Listen action: the result Tolvek reads back,
// or "INVALID_AI_RESULT" for a reply that does not give one. Models wrap JSON in a code fence now
// and then, and answer in plain words where JSON was asked for: both are taken where the meaning is
// plain, never guessed at where it is not.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::local_platform {

// The reply without white space around it and, when it is one fenced block ("```" or "```json" on
// the first line, "```" closing it), without the fence.
std::string_view without_code_fence(std::string_view reply);

// A detection decision, compact: {"decision":"answer","questions":[{"noteTitle","question"},...]}
// with at least one question, each with a title and a question, or {"decision":"defer"|"none",
// "questions":[]}. A final request never defers: its "defer" is kept as "none".
Result<std::string> kept_detection(std::string_view reply, bool final);

// {"answer": <text>}: the "answer" of a JSON reply, or the reply's own words when it is no JSON
// object (a fenced block of code stays the answer as it is). Broken JSON, a JSON reply without an
// answer and a blank answer are "INVALID_AI_RESULT".
Result<std::string> kept_answer(std::string_view reply);

// {"summary": <text>, "through_seq": <the request's own mark>}: the "summary" of a JSON reply. A reply
// that is cut off (does not parse), foreign (no text "summary") or empty is "INVALID_AI_RESULT".
Result<std::string> kept_compression(std::string_view reply, std::uint64_t through_seq);

}  // namespace tolvek::local_platform
