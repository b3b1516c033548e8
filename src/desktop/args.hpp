#pragma once
// Argument decoding of commands: one operation per argument kind. Every operation takes the call,
// the command name and the argument's key, and answers the value or the exact error text that the
// call is then answered with. JSON arguments are read by json/command_args, so commands and records
// describe a mismatch in the same words.

#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/channel.hpp"
#include "desktop/command.hpp"
#include "json/command_args.hpp"

namespace tolvek::desktop {

// The call's payload as the argument readers see it (raw bytes have no JSON value).
json::CommandPayload command_payload(const CommandCall& call);

// The value under the key read as T (any type with a JSON codec), or the argument failure.
template <typename T>
Result<T> json_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return json::required_arg<T>(command, key, command_payload(call));
}

// None for a missing key or JSON null; an error only when present with the wrong type.
template <typename T>
Result<std::optional<T>> optional_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return json::optional_arg<T>(command, key, command_payload(call));
}

// The channel named under the key, on the calling window's page.
Result<Channel> channel_arg(const CommandCall& call, std::string_view command, std::string_view key);

std::string managed_missing_error(std::string_view key, std::string_view command, std::string_view type);
std::string not_a_window_error(std::string_view command);

// The App's managed object of type T, or the error that names the command's field for it.
template <typename T>
Result<std::shared_ptr<T>> managed_arg(const CommandCall& call, std::string_view command, std::string_view key,
                                       std::string_view type_name) {
  std::shared_ptr<T> object = call.app ? call.app->template managed<T>() : nullptr;
  if (!object) return fail(managed_missing_error(key, command, type_name));
  return object;
}

Result<std::shared_ptr<Window>> window_arg(const CommandCall& call, std::string_view command);
// The window a window operation acts on: the one its optional "label" argument names, or the caller's.
Result<std::shared_ptr<Window>> target_window_arg(const CommandCall& call);

// The payload bytes and headers of a raw-body call.
struct RawRequest {
  std::string bytes;
  Headers headers;
};
RawRequest raw_request_arg(const CommandCall& call);

}  // namespace tolvek::desktop
