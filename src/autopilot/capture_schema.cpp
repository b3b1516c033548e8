/*
 * Builds the schema of a capture answer from the inside out: option, quiz, task, then the answer
 * object, which build_chat_response_format wraps for chat requests. The objects are made by one
 * helper that closes them against extra keys. The allowed words for status and kind come from the
 * records' own lists, so the schema follows them without an edit here.
 */
#include "autopilot/capture_schema.hpp"

#include <boost/json/array.hpp>
#include <initializer_list>
#include <string_view>

#include "records/capture_status.hpp"

namespace tolvek::autopilot {
namespace {

namespace bj = boost::json;

// This text is sent inside the schema, so an edit changes what the model is told and also the size
// of every request that carries it.
constexpr std::string_view kStatusDescription =
    "Use ok when the capture contains any complete question, interview prompt, or actionable request that "
    "can be answered from the available text. Use needs_recapture only when required visual or source "
    "information is missing. Use text_only only when readable content contains no complete question, "
    "prompt, or actionable request.";

constexpr std::string_view kTasksDescription =
    "Every complete question, interview prompt, or actionable request in natural reading order. A question "
    "by itself is a task. Must contain at least one item when status is ok and must be empty otherwise.";

bj::object typed(std::string_view type) {
  bj::object o;
  o["type"] = type;
  return o;
}

bj::array names(std::initializer_list<std::string_view> list) {
  bj::array a;
  for (auto name : list) a.emplace_back(name);
  return a;
}

// An object schema that allows nothing beyond its properties and requires `required`.
bj::object closed_object(bj::array required, bj::object properties) {
  // Strict structured output expects closed objects with every property listed as required. A
  // property added to a caller's map must therefore be added to its list of names as well.
  bj::object o;
  o["type"] = "object";
  o["additionalProperties"] = false;
  o["required"] = std::move(required);
  o["properties"] = std::move(properties);
  return o;
}

bj::object string_array() {
  bj::object o = typed("array");
  o["items"] = typed("string");
  return o;
}

bj::value option_schema() {
  bj::object properties;
  properties["id"] = typed("string");
  properties["text"] = typed("string");
  return closed_object(names({"id", "text"}), std::move(properties));
}

bj::value quiz_schema() {
  bj::object options = typed("array");
  options["items"] = option_schema();
  bj::object properties;
  properties["options"] = std::move(options);
  properties["selectedOptionIds"] = string_array();
  return closed_object(names({"options", "selectedOptionIds"}), std::move(properties));
}

bj::value task_schema() {
  // The quiz key is required but may be null: a task without options states null instead of
  // leaving the key out.
  bj::array any_of;
  any_of.emplace_back(typed("null"));
  any_of.emplace_back(quiz_schema());
  bj::object quiz;
  quiz["anyOf"] = std::move(any_of);

  bj::array kinds;
  for (auto kind : records::all_capture_task_kinds) kinds.push_back(records::capture_task_kind_as_str(kind));
  bj::object kind = typed("string");
  kind["enum"] = std::move(kinds);

  bj::object properties;
  properties["quiz"] = std::move(quiz);
  properties["question"] = typed("string");
  properties["answer"] = typed("string");
  properties["id"] = typed("string");
  properties["title"] = typed("string");
  properties["kind"] = std::move(kind);
  return closed_object(names({"question", "answer", "id", "title", "kind", "quiz"}), std::move(properties));
}

}  // namespace

bj::value build_capture_response_schema() {
  bj::array statuses;
  for (auto status : records::all_capture_statuses) statuses.push_back(records::capture_status_as_str(status));
  bj::object status = typed("string");
  status["description"] = kStatusDescription;
  status["enum"] = std::move(statuses);

  bj::object tasks = typed("array");
  // The link between status and the number of tasks stands only in the description texts; the
  // schema itself sets no minimum, so an empty list with status ok still fits it.
  tasks["description"] = kTasksDescription;
  tasks["items"] = task_schema();

  bj::object properties;
  properties["status"] = std::move(status);
  properties["tasks"] = std::move(tasks);
  properties["noteTitle"] = typed("string");
  properties["summary"] = typed("string");
  properties["ignoredRegions"] = string_array();
  return closed_object(names({"status", "tasks", "noteTitle", "summary", "ignoredRegions"}), std::move(properties));
}

bj::value build_chat_response_format(const ProviderRequestTarget& target) {
  bj::object format;
  // Without structured output the format asks only for valid JSON and carries no schema, so
  // nothing in it tells the model which keys to use.
  if (target.structured_output) {
    format["type"] = "json_schema";
    bj::object inner;
    inner["name"] = "tolvek_capture";
    inner["strict"] = true;
    inner["schema"] = build_capture_response_schema();
    format["json_schema"] = std::move(inner);
  } else {
    format["type"] = "json_object";
  }
  return format;
}

}  // namespace tolvek::autopilot
