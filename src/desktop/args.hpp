#pragma once
// Argument decoding of commands: one operation per argument kind. Every operation takes the command
// name, the argument's key and the call, and answers the value or the exact error text that the
// call is then answered with.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/channel.hpp"
#include "desktop/command.hpp"

namespace tolvek::desktop {

// Reads a JSON value as a type; the error is the reader's description of the mismatch.
template <typename T>
using Decoder = std::function<Result<T>(const boost::json::value&)>;

Result<std::string> decode_text(const boost::json::value& value);
Result<bool> decode_flag(const boost::json::value& value);
Result<std::uint8_t> decode_u8(const boost::json::value& value);
Result<std::uint32_t> decode_u32(const boost::json::value& value);
Result<std::uint64_t> decode_u64(const boost::json::value& value);
Result<boost::json::value> decode_any(const boost::json::value& value);

// "invalid type: <what the value is>, expected <expected>"
std::string describe_mismatch(const boost::json::value& value, std::string_view expected);

template <typename T>
Decoder<std::vector<T>> list_of(Decoder<T> item) {
  return [item = std::move(item)](const boost::json::value& value) -> Result<std::vector<T>> {
    if (!value.is_array()) return fail(describe_mismatch(value, "a sequence"));
    std::vector<T> out;
    for (const auto& element : value.get_array()) {
      auto decoded = item(element);
      if (!decoded) return fail(decoded.error());
      out.push_back(std::move(*decoded));
    }
    return out;
  };
}

// The texts of argument failures.
std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string invalid_channel_error(std::string_view received);
std::string store_missing_error(std::string_view key, std::string_view command, std::string_view type);
std::string not_a_window_error(std::string_view command);

// The value under the key, or the argument failure when it is missing or the payload is raw bytes.
Result<const boost::json::value*> lookup_key(const CommandCall& call, std::string_view command, std::string_view key);

template <typename T>
Result<T> json_arg(const CommandCall& call, std::string_view command, std::string_view key, const Decoder<T>& decode) {
  auto found = lookup_key(call, command, key);
  if (!found) return fail(found.error());
  auto value = decode(**found);
  if (!value) return fail(argument_error(key, command, value.error()));
  return value;
}

// None for a missing key or JSON null; an error only when present with the wrong type.
template <typename T>
Result<std::optional<T>> optional_arg(const CommandCall& call, std::string_view command, std::string_view key,
                                      const Decoder<T>& decode) {
  if (std::holds_alternative<RawBytes>(call.payload))
    return fail(argument_error(key, command, bytes_payload_reason(command, key)));
  const auto& payload = std::get<boost::json::value>(call.payload);
  const auto* object = payload.if_object();
  const boost::json::value* value = object ? object->if_contains(key) : nullptr;
  if (!value || value->is_null()) return std::optional<T>{};
  auto decoded = decode(*value);
  if (!decoded) return fail(argument_error(key, command, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

Result<Channel> channel_arg(const CommandCall& call, std::string_view command, std::string_view key);

template <typename T>
Result<std::shared_ptr<T>> store_arg(const CommandCall& call, std::string_view command, std::string_view key,
                                     std::string_view type_name) {
  std::shared_ptr<T> store = call.app ? call.app->template store<T>() : nullptr;
  if (!store) return fail(store_missing_error(key, command, type_name));
  return store;
}

Result<std::shared_ptr<Window>> window_arg(const CommandCall& call, std::string_view command);

// The payload bytes and headers of a raw-body call.
struct RawRequest {
  std::string bytes;
  Headers headers;
};
RawRequest raw_request_arg(const CommandCall& call);

}  // namespace tolvek::desktop
