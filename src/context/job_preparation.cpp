#include "context/job_preparation.hpp"

#include <mutex>

#include "base/text.hpp"
#include "context/context_limits.hpp"
#include "context/errors.hpp"

namespace tolvek::context {
namespace {

std::mutex& preparer_mutex() {
  static std::mutex mutex;
  return mutex;
}

JobPreparer& installed_preparer() {
  static JobPreparer preparer;
  return preparer;
}

Status prepare_without_brief(records::JobContext& stored, records::JobContext incoming) {
  TRY(check_job_limits(incoming));
  records::JobContext prepared;
  prepared.link = std::string(base::trim_white_space(incoming.link));
  prepared.description = std::string(base::trim_white_space(incoming.description));
  stored = std::move(prepared);
  return {};
}

}  // namespace

void install_job_preparer(JobPreparer preparer) {
  std::lock_guard lock(preparer_mutex());
  installed_preparer() = std::move(preparer);
}

Status prepare_job_context(records::JobContext& stored, records::JobContext incoming) {
  JobPreparer preparer;
  {
    std::lock_guard lock(preparer_mutex());
    preparer = installed_preparer();
  }
  if (preparer) return preparer(stored, std::move(incoming));
  return prepare_without_brief(stored, std::move(incoming));
}

Status check_job_limits(const records::JobContext& job) {
  if (job.link.size() > kMaxJobLinkBytes || base::count_scalars(job.description) > records::kMaxJobDescriptionChars) {
    return fail(std::string(errors::kJobTooLarge));
  }
  return {};
}

}  // namespace tolvek::context
