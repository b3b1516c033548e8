/*
 * Sends a job to the installed preparer, or checks and trims it here when none is installed.
 */
#include "context/job_preparation.hpp"

#include "base/installed_slot.hpp"
#include "base/text.hpp"
#include "context/context_limits.hpp"
#include "context/errors.hpp"

namespace tolvek::context {
namespace {

base::InstalledSlot<JobPreparer>& installed_preparer() {
  static base::InstalledSlot<JobPreparer> preparer;
  return preparer;
}

Status prepare_without_brief(records::JobContext& stored, records::JobContext incoming) {
  TRY(check_job_limits(incoming));
  // Built apart and moved in last, so a failed check leaves the stored job alone. Fields other
  // than link and description start from their defaults, not from the old job.
  records::JobContext prepared;
  prepared.link = std::string(base::trim_white_space(incoming.link));
  prepared.description = std::string(base::trim_white_space(incoming.description));
  stored = std::move(prepared);
  return {};
}

}  // namespace

void install_job_preparer(JobPreparer preparer) { installed_preparer().install(std::move(preparer)); }

Status prepare_job_context(records::JobContext& stored, records::JobContext incoming) {
  if (JobPreparer preparer = installed_preparer().get()) return preparer(stored, std::move(incoming));
  return prepare_without_brief(stored, std::move(incoming));
}

Status check_job_limits(const records::JobContext& job) {
  // The link is measured in bytes and the description in characters: a UTF-8 "é" costs two in the
  // link, one in the description.
  if (job.link.size() > kMaxJobLinkBytes || base::count_scalars(job.description) > records::kMaxJobDescriptionChars) {
    return fail(std::string(errors::kJobTooLarge));
  }
  return {};
}

}  // namespace tolvek::context
