#pragma once
// The JSON Schema of a model's capture answer and the chat-completions response format that asks for
// it. Every call builds a fresh value; objects keep their keys in the order written.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "autopilot/provider_target.hpp"

namespace tolvek::autopilot {

// The capture response schema (1,605 bytes as compact text).
boost::json::value build_capture_response_schema();

// {"type":"json_schema","json_schema":{"name":"tolvek_capture","strict":true,"schema":...}} when the
// target takes a strict schema, {"type":"json_object"} otherwise.
boost::json::value build_chat_response_format(const ProviderRequestTarget& target);

}  // namespace tolvek::autopilot
