#pragma once
// Saving a job into a context: the limits, the trimmed link and description, and the brief prepared
// for prompts. The brief is built by the job-text code, which start-up installs; until then a saved
// job keeps no brief, and prompts prepare one when they need it.

#include <functional>

#include "base/result.hpp"
#include "records/job_context.hpp"

namespace tolvek::context {

// Replaces `stored` by the prepared `incoming` job (reusing the stored brief where it still fits), or
// fails with "JOB_TOO_LARGE" and leaves `stored` as it was.
using JobPreparer = std::function<Status(records::JobContext& stored, records::JobContext incoming)>;

// Start-up (and tests); an empty function restores the built-in preparation.
void install_job_preparer(JobPreparer preparer);

// The installed preparation, or the built-in one: limits checked, link and description trimmed, no
// brief.
Status prepare_job_context(records::JobContext& stored, records::JobContext incoming);

// Whether the job sent to a setter is within the limits, before anything is trimmed.
Status check_job_limits(const records::JobContext& job);

}  // namespace tolvek::context
