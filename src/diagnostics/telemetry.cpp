/*
 * Turns named operations into crash-report messages and notable events into breadcrumbs. The
 * operation functions pass through capture_operation_message, which builds a report only while a
 * client is active; events are dropped on the same condition and not kept for later. Exceptions
 * end in the catch blocks here, so callers need no handling of their own.
 */
#include "diagnostics/telemetry.hpp"

#include <boost/json.hpp>

#include "diagnostics/app_state.hpp"
#include "diagnostics/report_client.hpp"

namespace tolvek::diagnostics {
namespace {

ReportLevel level_of(bool informational) { return informational ? ReportLevel::info : ReportLevel::error; }

}  // namespace

void apply_crash_scope_tags(std::string_view operation, boost::json::object fields, bool informational,
                            std::string_view message) {
  try {
    ReportScope scope;
    scope.tags.emplace_back("operation", std::string(operation));
    // Naming the operation beside the default grouping keeps reports of different operations apart
    // even when their messages are alike.
    scope.fingerprint = {"{{ default }}", std::string(operation)};
    scope.contexts["app_state"] = performance_context_fields();
    scope.contexts["operation"] = std::move(fields);
    capture_report_message(std::move(scope), level_of(informational), std::string(message));
  } catch (...) {
    // Diagnostics never fail their caller.
  }
}

void capture_operation_message(std::string_view operation, boost::json::object fields, bool informational,
                               std::string_view message) {
  try {
    // Without an active client a capture sends nothing, so nothing is built (nor settings read) for it.
    if (report_client_active()) apply_crash_scope_tags(operation, std::move(fields), informational, message);
  } catch (...) {
  }
}

// The message comes second here but last in capture_operation_message. Both it and the operation
// are string views, so a mix-up of the two would still compile.
void capture_operation_event(std::string_view operation, std::string_view message, boost::json::object fields) {
  capture_operation_message(operation, std::move(fields), false, message);
}

void capture_operation_failure(std::string_view operation, std::string_view message, boost::json::object fields) {
  capture_operation_message(operation, std::move(fields), true, message);
}

void capture_telemetry_event(std::string_view name, boost::json::object properties) {
  try {
    if (!report_client_active()) return;
    Breadcrumb breadcrumb;
    breadcrumb.type = "default";
    breadcrumb.category = std::string(name);
    breadcrumb.level = ReportLevel::info;
    breadcrumb.data = std::move(properties);
    breadcrumb.timestamp = report_now();
    add_report_breadcrumb(std::move(breadcrumb));
  } catch (...) {
  }
}

void capture_telemetry_event_of_value(std::string_view name, const boost::json::value& properties) {
  try {
    // A null, an array or a number gives an event without data. Copying the object can throw,
    // which is why it happens inside this try.
    capture_telemetry_event(name, properties.is_object() ? properties.get_object() : boost::json::object{});
  } catch (...) {
  }
}

}  // namespace tolvek::diagnostics
