#pragma once
// Import of a job posting from a web page: the fetch (public addresses only, redirects followed and
// checked one by one, HTML only, at most 2 MiB, the page's character set) and the extraction of the
// job description from the page's structured data or its main visible text.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/job_labels.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::documents {

// The error codes of a job import, as the page receives them.
namespace job_errors {
inline constexpr std::string_view invalid_url = "JOB_INVALID_URL";
inline constexpr std::string_view fetch_failed = "JOB_FETCH_FAILED";
inline constexpr std::string_view unsupported_page = "JOB_UNSUPPORTED_PAGE";
inline constexpr std::string_view too_large = base::kJobTooLarge;
inline constexpr std::string_view multiple_listings = "JOB_MULTIPLE_LISTINGS";
}  // namespace job_errors

struct JobImportResult {
  std::string description;
  std::string resolved_url;
};
constexpr auto json_record(std::type_identity<JobImportResult>) {
  namespace j = tolvek::json;
  return j::record<JobImportResult>("JobImportResult", j::required("description", &JobImportResult::description),
                                    j::required("resolvedUrl", &JobImportResult::resolved_url));
}

// {"description":…,"resolvedUrl":…}, compact.
std::string job_import_result_json(const JobImportResult& result);

// The job description of a decoded page, or one of the job error codes. Pure computation.
Result<std::string> parse_job_page(std::string_view page, const records::JobLabels& labels);

// Where the fetch runs: the network work on `workers`, name resolution and the page parse on
// `blocking`.
struct JobFetchExecutors {
  runtime::Executor workers;
  runtime::Executor blocking;
};

// Fetches and parses the page behind `link`. Nothing is kept between calls.
boost::asio::awaitable<Result<JobImportResult>> fetch_job_page(JobFetchExecutors executors, std::string link,
                                                               records::JobLabels labels);

inline constexpr std::chrono::seconds job_import_time_limit{15};

// The longest job link accepted, in bytes.
inline constexpr std::size_t max_job_link_bytes = 4096;

// The whole import as the command runs it: the fetch under an overall limit (15 seconds), after
// which it is abandoned with "JOB_FETCH_FAILED".
boost::asio::awaitable<Result<JobImportResult>> import_job(
    JobFetchExecutors executors, std::string link, records::JobLabels labels,
    std::chrono::steady_clock::duration limit = job_import_time_limit);

}  // namespace tolvek::documents
