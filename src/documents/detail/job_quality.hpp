#pragma once
// The gate every job description passes: not too short, no bot wall, not too long.

#include <string>

#include "base/result.hpp"

namespace tolvek::documents {

// The text unchanged, or "JOB_UNSUPPORTED_PAGE" (under 80 characters, or a bot-wall phrase) or
// "JOB_TOO_LARGE" (over 10000 characters).
Result<std::string> check_job_text_quality(std::string text);

}  // namespace tolvek::documents
