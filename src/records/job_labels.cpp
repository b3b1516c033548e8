/*
 * Decodes the labels and the arguments of a job import, handing a failure back to the caller.
 */
#include "records/job_labels.hpp"

namespace tolvek::records {

Result<JobLabels> job_labels_from_value(const boost::json::value& value) { return json::from_value<JobLabels>(value); }

Result<JobLabels> job_labels_command_arg(std::string_view command, std::string_view key,
                                         const json::CommandPayload& args) {
  return json::required_arg<JobLabels>(command, key, args);
}

Result<JobImportArgs> job_import_command_args(std::string_view command, const json::CommandPayload& args) {
  // TRY returns at the first failure, so when both arguments are bad the error is the one for
  // `link`.
  auto link = TRY(json::required_arg<std::string>(command, "link", args));
  auto labels = TRY(job_labels_command_arg(command, "labels", args));
  return JobImportArgs{std::move(link), std::move(labels)};
}

}  // namespace tolvek::records
