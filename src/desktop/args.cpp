/*
 * Reads the parts of a CommandCall that command bodies ask for, giving back either a typed value
 * or the error text for the reply. The JSON readers go through command_payload first, while the
 * window readers look the label up in the App.
 */
#include "desktop/args.hpp"

#include <fmt/format.h>

namespace tolvek::desktop {

json::CommandPayload command_payload(const CommandCall& call) {
  if (const auto* value = std::get_if<boost::json::value>(&call.payload)) return json::CommandPayload::of(*value);
  return json::CommandPayload::raw_bytes();
}

Result<Channel> channel_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto id = TRY(json::channel_arg(command, key, command_payload(call)));
  // A call without a window gives a channel with an empty label. The page goes along so that
  // messages stay tied to the document that made the call.
  return Channel{call.app, call.window.value_or(std::string{}), id, call.page};
}

std::string managed_missing_error(std::string_view key, std::string_view command, std::string_view type) {
  return fmt::format("state not managed for field `{}` on command `{}`: no store of type `{}` is registered", key,
                     command, type);
}

std::string not_a_window_error(std::string_view command) {
  return fmt::format("command {} was called from a web view that is not a window's web view", command);
}

Result<std::shared_ptr<Window>> window_arg(const CommandCall& call, std::string_view command) {
  // A missing App, a missing label and a label the App finds no window for all end in the same
  // error.
  std::shared_ptr<Window> window = call.app && call.window ? call.app->window(*call.window) : nullptr;
  if (!window) return fail(not_a_window_error(command));
  return window;
}

Result<std::shared_ptr<Window>> target_window_arg(const CommandCall& call) {
  auto label = TRY(optional_arg<std::string>(call, call.name, "label"));
  // A label that names no window is an error and never falls back to the caller's window.
  if (label) {
    auto window = call.app->window(*label);
    if (!window) return fail(fmt::format("window not found: {}", *label));
    return window;
  }
  return window_arg(call, call.name);
}

RawRequest raw_request_arg(const CommandCall& call) {
  RawRequest out;
  out.headers = call.headers;
  // A JSON payload leaves the bytes empty; the headers are copied either way.
  if (const auto* raw = std::get_if<RawBytes>(&call.payload)) out.bytes = raw->bytes;
  return out;
}

}  // namespace tolvek::desktop
