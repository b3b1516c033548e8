#pragma once
// The structured answer of a model to one screen capture: the overall status, summary and note title,
// the tasks found, and the regions left aside. Both records are strict; a task also takes `type`
// for `kind`. Only the form is checked here; the capture analysis validates the content.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/capture_status.hpp"
#include "records/quiz_answer.hpp"

namespace tolvek::records {

struct CaptureTask {
  std::optional<QuizAnswer> quiz;
  std::string id;
  std::string title;
  CaptureTaskKind kind = CaptureTaskKind::general;
  std::string question;
  std::string answer;

  bool operator==(const CaptureTask&) const = default;
};

struct ModelCaptureBatch {
  CaptureStatus status = CaptureStatus::ok;
  std::string summary;
  std::string note_title;
  std::vector<CaptureTask> tasks;
  std::vector<std::string> ignored_regions;

  bool operator==(const ModelCaptureBatch&) const = default;
};

constexpr auto json_record(std::type_identity<CaptureTask>) {
  namespace j = tolvek::json;
  // `quiz` may be absent in an object and, in the array form, an empty array counts it as absent
  // before the id is found missing.
  return j::record<CaptureTask>("CaptureTask", j::defaulted("quiz", &CaptureTask::quiz),
                                j::required("id", &CaptureTask::id), j::required("title", &CaptureTask::title),
                                j::required("kind", &CaptureTask::kind).alias("type"),
                                j::required("question", &CaptureTask::question),
                                j::required("answer", &CaptureTask::answer))
      .strict();
}

constexpr auto json_record(std::type_identity<ModelCaptureBatch>) {
  namespace j = tolvek::json;
  return j::record<ModelCaptureBatch>("ModelCaptureBatch", j::required("status", &ModelCaptureBatch::status),
                                      j::required("summary", &ModelCaptureBatch::summary),
                                      j::required("noteTitle", &ModelCaptureBatch::note_title),
                                      j::required("tasks", &ModelCaptureBatch::tasks),
                                      j::defaulted("ignoredRegions", &ModelCaptureBatch::ignored_regions))
      .strict();
}

// The own-key route: the provider's answer parsed into a value. No position in failures.
Result<ModelCaptureBatch> model_capture_batch_from_value(const boost::json::value& value);
// The platform route: a whole JSON text (blanks around it allowed).
Result<ModelCaptureBatch> model_capture_batch_parse(std::string_view text);
inline Result<ModelCaptureBatch> model_capture_batch_from_text(std::string_view text) {
  return model_capture_batch_parse(text);
}

Result<CaptureTask> capture_task_from_value(const boost::json::value& value);
Result<CaptureTask> capture_task_parse(json::TextReader& reader);

// Appends the task's compact JSON text.
void capture_task_to_json(std::string& out, const CaptureTask& task);
void capture_task_to_json(json::TextWriter& writer, const CaptureTask& task);
// The `tasks` and `status` fields of an enclosing object that is being written.
void capture_tasks_field_to_json(json::TextWriter& writer, const std::vector<CaptureTask>& tasks);
void capture_status_field_to_json(json::TextWriter& writer, CaptureStatus status);

}  // namespace tolvek::records
