/*
 * Binds the JSON codec to the batch and task records, so reading from a parsed value, reading from
 * text and writing all follow the one json_record description of each type.
 */
#include "records/capture_batch.hpp"

namespace tolvek::records {

Result<ModelCaptureBatch> model_capture_batch_from_value(const boost::json::value& value) {
  return json::from_value<ModelCaptureBatch>(value);
}

Result<ModelCaptureBatch> model_capture_batch_parse(std::string_view text) {
  return json::from_text<ModelCaptureBatch>(text);
}

Result<CaptureTask> capture_task_from_value(const boost::json::value& value) {
  return json::from_value<CaptureTask>(value);
}

// Takes the caller's reader rather than a text, so a task can be read as one part of a larger
// document.
Result<CaptureTask> capture_task_parse(json::TextReader& reader) {
  return json::read_at<CaptureTask>(reader);
}

void capture_task_to_json(std::string& out, const CaptureTask& task) { json::append_text(out, task); }
void capture_task_to_json(json::TextWriter& writer, const CaptureTask& task) { json::write(writer, task); }

void capture_tasks_field_to_json(json::TextWriter& writer, const std::vector<CaptureTask>& tasks) {
  // The key is written whatever the list holds, so an empty list does not drop the field.
  writer.key("tasks");
  json::write(writer, tasks);
}

void capture_status_field_to_json(json::TextWriter& writer, CaptureStatus status) {
  writer.key("status");
  json::write(writer, status);
}

}  // namespace tolvek::records
