#pragma once
// The captions with which the job import heads the parts of a job description it composes. The
// workspace sends them, in its interface language, with every import; they are only ever read from
// the command's arguments and are never stored or written.

#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::records {

struct JobLabels {
  std::string role;
  std::string company;
  std::string responsibilities;
  std::string qualifications;
  std::string skills;
  std::string experience_requirements;
  std::string employment_type;
  std::string job_location_type;
  std::string job_benefits;
  std::string education_requirements;
  std::string base_salary;
  std::string job_location;
  std::string applicant_location_requirements;

  bool operator==(const JobLabels&) const = default;
};

constexpr auto json_record(std::type_identity<JobLabels>) {
  namespace j = tolvek::json;
  using L = JobLabels;
  return j::record<L>("JobLabels", j::required("role", &L::role), j::required("company", &L::company),
                      j::required("responsibilities", &L::responsibilities),
                      j::required("qualifications", &L::qualifications), j::required("skills", &L::skills),
                      j::required("experienceRequirements", &L::experience_requirements),
                      j::required("employmentType", &L::employment_type),
                      j::required("jobLocationType", &L::job_location_type),
                      j::required("jobBenefits", &L::job_benefits),
                      j::required("educationRequirements", &L::education_requirements),
                      j::required("baseSalary", &L::base_salary), j::required("jobLocation", &L::job_location),
                      j::required("applicantLocationRequirements", &L::applicant_location_requirements));
}

Result<JobLabels> job_labels_from_value(const boost::json::value& value);
// The `labels` argument; failures are the command's invalid-argument error text.
Result<JobLabels> job_labels_command_arg(std::string_view command, std::string_view key,
                                         const json::CommandPayload& args);

// The arguments of a job import, decoded in order: `link` first, then `labels`.
struct JobImportArgs {
  std::string link;
  JobLabels labels;
};
constexpr auto json_record(std::type_identity<JobImportArgs>) {
  namespace j = tolvek::json;
  return j::record<JobImportArgs>("JobImportArgs", j::required("link", &JobImportArgs::link),
                                  j::required("labels", &JobImportArgs::labels));
}
Result<JobImportArgs> job_import_command_args(std::string_view command, const json::CommandPayload& args);

}  // namespace tolvek::records
