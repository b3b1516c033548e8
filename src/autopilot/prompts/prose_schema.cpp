/*
 * Builds the schema from the inside out: the list of kinds, the task object, then the root object
 * that holds the task array. Each finished part is moved into its parent, so a part must be
 * complete before that move; later changes to the local variable would not reach the schema.
 */
#include "autopilot/prompts/prose_schema.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "records/capture_status.hpp"

namespace tolvek::autopilot {
namespace {

boost::json::object string_schema() { return {{"type", "string"}}; }

}  // namespace

boost::json::value build_humanizer_response_schema() {
  // The kinds are listed by hand, so a new enumerator has to be added here too. Their spelling
  // comes from the records code, which keeps both in step.
  boost::json::array kinds;
  for (records::CaptureTaskKind kind :
       {records::CaptureTaskKind::spoken, records::CaptureTaskKind::quiz, records::CaptureTaskKind::code,
        records::CaptureTaskKind::math, records::CaptureTaskKind::writing, records::CaptureTaskKind::analysis,
        records::CaptureTaskKind::general})
    kinds.push_back(records::capture_task_kind_as_str(kind));

  boost::json::object task_properties;
  task_properties["id"] = string_schema();
  task_properties["kind"] = boost::json::object{{"type", "string"}, {"enum", std::move(kinds)}};
  task_properties["title"] = string_schema();
  task_properties["answer"] = string_schema();

  boost::json::object task;
  task["type"] = "object";
  task["additionalProperties"] = false;
  // Keep this list equal to the property names: with additionalProperties false, a name required
  // here but absent from the properties could never be satisfied.
  task["required"] = boost::json::array{"id", "kind", "title", "answer"};
  task["properties"] = std::move(task_properties);

  boost::json::object properties;
  properties["noteTitle"] = string_schema();
  properties["summary"] = string_schema();
  properties["tasks"] = boost::json::object{{"type", "array"}, {"items", std::move(task)}};

  boost::json::object schema;
  schema["type"] = "object";
  schema["additionalProperties"] = false;
  schema["required"] = boost::json::array{"noteTitle", "summary", "tasks"};
  schema["properties"] = std::move(properties);
  return schema;
}

}  // namespace tolvek::autopilot
