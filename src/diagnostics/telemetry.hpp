#pragma once
// Operation reports and telemetry events: what every subsystem calls to tell crash reporting about
// a named operation or a notable event. None of them fails toward its caller.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <concepts>
#include <string_view>

namespace tolvek::diagnostics {

// A report of the operation at level error (`informational` cleared) or info (set), in a scope of its
// own: tag "operation", fingerprint "{{ default }}" and the operation, contexts "app_state" and
// "operation" (the fields). Reports nothing when no crash-report client is active.
void capture_operation_message(std::string_view operation, boost::json::object fields, bool informational,
                               std::string_view message);

// capture_operation_message under the name the PDF text code uses: a target, its fields, a static
// message and the level flag.
inline void record_diagnostic_event(std::string_view target, boost::json::object fields, const char* message,
                                    bool informational) {
  capture_operation_message(target, std::move(fields), informational, message);
}

// The scope configuration of one operation report and its capture, for an active client.
void apply_crash_scope_tags(std::string_view operation, boost::json::object fields, bool informational,
                            std::string_view message);

// Level error.
void capture_operation_event(std::string_view operation, std::string_view message,
                             boost::json::object fields = {});

// Level info: failures that belong to normal operation.
void capture_operation_failure(std::string_view operation, std::string_view message,
                               boost::json::object fields = {});

// A breadcrumb of type "default", category `name`, level info, no message, data = the properties. It
// travels with the next report; nothing is sent by itself.
void capture_telemetry_event(std::string_view name, boost::json::object properties = {});

// The members of `properties` when it is an object, none otherwise. (A template only so that a
// braced list of members picks the object form above.)
void capture_telemetry_event_of_value(std::string_view name, const boost::json::value& properties);
template <std::same_as<boost::json::value> Value>
void capture_telemetry_event(std::string_view name, const Value& properties) {
  capture_telemetry_event_of_value(name, properties);
}

}  // namespace tolvek::diagnostics
