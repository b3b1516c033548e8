#pragma once
// The job of a context in prompts: limits and the prepared brief when a job is saved, and the
// budgeted "JOB BACKGROUND" section with excerpts of the posting when a prompt is built.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/enums.hpp"
#include "records/job_context.hpp"

namespace tolvek::documents {

// Replaces `stored` by the prepared `incoming` job (the stored brief is reused when it still
// fits), or fails with "JOB_TOO_LARGE" and leaves `stored` as it was.
Status prepare_job_context(records::JobContext& stored, records::JobContext incoming);
Result<records::JobContext> build_prepared_job(records::JobContext job);
bool job_context_is_empty(const records::JobContext& job);

// The section for the prompt, empty when the mode has no use for the job or it has no description.
std::string vacancy_excerpts_section(const records::JobContext& job, records::ContextMode mode,
                                     std::string_view question);

// Excerpts of `text` within `budget` (counted as JSON string length), led by `question` when given.
std::string select_job_excerpts(std::string_view text, std::string_view question, std::size_t budget);
std::vector<std::string> split_job_text_blocks(std::string_view text);
std::vector<std::string_view> split_job_text_units(std::string_view body);
// The bytes the text takes written as a JSON string, quotes included.
std::size_t json_string_length(std::string_view text);
// The sort key of unit `position` of `count` units: the start, the end and evenly spread points
// first, the rest in text order.
std::size_t positional_preference_key(std::size_t position, std::size_t count);

}  // namespace tolvek::documents
