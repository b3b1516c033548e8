#include "records/job_labels.hpp"

namespace tolvek::records {

Result<JobLabels> job_labels_from_value(const boost::json::value& value) { return json::from_value<JobLabels>(value); }

Result<JobImportArgs> job_import_command_args(std::string_view command, const json::CommandPayload& args) {
  auto link = json::required_arg<std::string>(command, "link", args);
  if (!link) return std::unexpected(std::move(link.error()));
  auto labels = json::required_arg<JobLabels>(command, "labels", args);
  if (!labels) return std::unexpected(std::move(labels.error()));
  return JobImportArgs{std::move(*link), std::move(*labels)};
}

}  // namespace tolvek::records
