/*
 * Reads and writes the prepared part and the whole job through the json codec, as text or as a
 * value, and decides whether a prepared brief may still be used. The readers and writers hold no
 * rules of their own: the `json_record` functions in the header fix the keys and which of them may
 * be missing, so a change there reaches each of these forms at once.
 */
#include "records/job_context.hpp"

namespace tolvek::records {

Result<PreparedJob> prepared_job_parse(json::TextReader& reader) { return json::read_at<PreparedJob>(reader); }
Result<PreparedJob> prepared_job_from_value(const boost::json::value& value) {
  return json::from_value<PreparedJob>(value);
}
void prepared_job_to_json(json::TextWriter& writer, const PreparedJob& job) { json::write(writer, job); }
boost::json::value prepared_job_to_json(const PreparedJob& job) { return json::to_value(job); }

Result<JobContext> job_context_parse(json::TextReader& reader) { return json::read_at<JobContext>(reader); }
Result<JobContext> job_context_from_value(const boost::json::value& value) {
  return json::from_value<JobContext>(value);
}
Result<JobContext> preset_job_context_from_value(const boost::json::value& value) {
  return json::from_value<JobContext>(value);
}
void job_context_to_json_compact(std::string& out, const JobContext& job) { json::append_text(out, job); }
void job_context_to_json_pretty(json::TextWriter& indented_writer, const JobContext& job) {
  json::write(indented_writer, job);
}
void job_context_to_json(json::TextWriter& writer, const JobContext& job) { json::write(writer, job); }
boost::json::value job_context_to_json(const JobContext& job) { return json::to_value(job); }

Result<JobContext> job_context_command_arg(std::string_view command, std::string_view key,
                                           const json::CommandPayload& args) {
  return json::required_arg<JobContext>(command, key, args);
}

bool prepared_job_is_current(const PreparedJob& prepared, std::string_view description_hash) {
  // A default-constructed record has version 0 and fails here.
  if (prepared.version != prepared_job_version) return false;
  if (prepared.source_hash != description_hash) return false;
  // Quotes and escapes count towards the budget, so the brief is written out before it is
  // measured: 2398 plain ASCII characters make 2400 and pass, 2399 make 2401 and fail.
  std::string quoted;
  json::append_string(quoted, prepared.brief);
  return quoted.size() <= prepared_job_brief_budget;
}

}  // namespace tolvek::records
