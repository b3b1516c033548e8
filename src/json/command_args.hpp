#pragma once
// Decoding command arguments from a call's payload: each argument is looked up under its camelCase
// key in the payload object and read with the parsed-value reader. Every failure is the command's
// error string "invalid args `<key>` for command `<command>`: <reason>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::json {

// The payload of one call: a JSON value, or raw bytes (then `json` is null).
struct CommandPayload {
  const boost::json::value* json = nullptr;

  static CommandPayload of(const boost::json::value& value) { return {&value}; }
  static CommandPayload raw_bytes() { return {nullptr}; }
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_required_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

// The value under `key`, or null when the payload is not an object or lacks the key; a raw-bytes
// payload fails.
Result<const boost::json::value*> find_arg(std::string_view command, std::string_view key,
                                           const CommandPayload& payload);

template <class T>
Result<T> required_arg(std::string_view command, std::string_view key, const CommandPayload& payload) {
  auto found = TRY(find_arg(command, key, payload));
  if (found == nullptr) return fail(invalid_args(key, command, missing_required_key(command, key)));
  auto value = from_value<T>(*found);
  if (!value) return fail(invalid_args(key, command, value.error()));
  return value;
}

// Absent or null: none. Present with a wrong type: the argument failure.
template <class T>
Result<std::optional<T>> optional_arg(std::string_view command, std::string_view key,
                                      const CommandPayload& payload) {
  auto found = TRY(find_arg(command, key, payload));
  if (found == nullptr || found->is_null()) return std::optional<T>{};
  auto value = from_value<T>(*found);
  if (!value) return fail(invalid_args(key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

// A channel argument: the string "__CHANNEL__:<decimal id>". A string of another form fails with the
// channel message alone; a missing key or a value that is not a string as any other argument.
Result<std::uint32_t> channel_arg(std::string_view command, std::string_view key, const CommandPayload& payload);

}  // namespace tolvek::json
