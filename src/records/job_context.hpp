#pragma once
// The job a project context is about (posting address, description) and the brief prepared from its
// description for prompts. Both records live inside project context files and context presets and
// are the `job` argument of the commands that set a job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::records {

// The current preparation writes this version; a prepared part of any other version is never used.
inline constexpr std::uint8_t prepared_job_version = 2;
// The budget of a brief, measured as the length of the brief written as a JSON string.
inline constexpr std::size_t prepared_job_brief_budget = 2400;

struct PreparedJob {
  // SHA-256 of the description's UTF-8 bytes, 64 lower-case hexadecimal digits.
  std::string source_hash;
  std::uint8_t version = 0;
  std::string brief;

  bool operator==(const PreparedJob&) const = default;
};

struct JobContext {
  std::string link;
  std::string description;
  std::optional<PreparedJob> prepared;

  bool operator==(const JobContext&) const = default;
};

constexpr auto json_record(std::type_identity<PreparedJob>) {
  namespace j = tolvek::json;
  return j::record<PreparedJob>("PreparedJob", j::required("sourceHash", &PreparedJob::source_hash),
                                j::required("version", &PreparedJob::version),
                                j::required("brief", &PreparedJob::brief));
}

constexpr auto json_record(std::type_identity<JobContext>) {
  namespace j = tolvek::json;
  return j::record<JobContext>("JobContext", j::defaulted("link", &JobContext::link),
                               j::defaulted("description", &JobContext::description),
                               j::defaulted("prepared", &JobContext::prepared));
}

Result<PreparedJob> prepared_job_parse(json::TextReader& reader);
Result<PreparedJob> prepared_job_from_value(const boost::json::value& value);
void prepared_job_to_json(json::TextWriter& writer, const PreparedJob& job);
boost::json::value prepared_job_to_json(const PreparedJob& job);

Result<JobContext> job_context_parse(json::TextReader& reader);
Result<JobContext> job_context_from_value(const boost::json::value& value);
// The same reader for a value the caller keeps (stored presets).
Result<JobContext> preset_job_context_from_value(const boost::json::value& value);
void job_context_to_json(json::TextWriter& writer, const JobContext& job);
boost::json::value job_context_to_json(const JobContext& job);
// Compact text appended to `out`; indented text through the enclosing document's writer.
void job_context_to_json_compact(std::string& out, const JobContext& job);
void job_context_to_json_pretty(json::TextWriter& indented_writer, const JobContext& job);

// The job argument of a command; failures are the command's invalid-argument error text.
Result<JobContext> job_context_command_arg(std::string_view command, std::string_view key,
                                           const json::CommandPayload& args);

// True when `prepared` may stand for `description` as it is: the current version, the digest of this
// description (given as `description_hash`, lower-case hexadecimal) and a brief within the budget.
bool prepared_job_is_current(const PreparedJob& prepared, std::string_view description_hash);

}  // namespace tolvek::records
