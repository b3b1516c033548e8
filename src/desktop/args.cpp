#include "desktop/args.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace tolvek::desktop {
namespace {

constexpr std::string_view channel_prefix = "__CHANNEL__:";

template <typename T>
Result<T> decode_unsigned(const boost::json::value& value, std::string_view type) {
  const std::uint64_t max = std::numeric_limits<T>::max();
  if (value.is_uint64()) {
    if (value.get_uint64() > max)
      return fail(fmt::format("invalid value: integer `{}`, expected {}", value.get_uint64(), type));
    return static_cast<T>(value.get_uint64());
  }
  if (value.is_int64()) {
    const std::int64_t v = value.get_int64();
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return fail(fmt::format("invalid value: integer `{}`, expected {}", v, type));
    return static_cast<T>(v);
  }
  return fail(describe_mismatch(value, type));
}

}  // namespace

std::string describe_mismatch(const boost::json::value& value, std::string_view expected) {
  std::string what;
  switch (value.kind()) {
    case boost::json::kind::null: what = "null"; break;
    case boost::json::kind::bool_: what = fmt::format("boolean `{}`", value.get_bool()); break;
    case boost::json::kind::int64: what = fmt::format("integer `{}`", value.get_int64()); break;
    case boost::json::kind::uint64: what = fmt::format("integer `{}`", value.get_uint64()); break;
    case boost::json::kind::double_: what = fmt::format("floating point `{}`", value.get_double()); break;
    case boost::json::kind::string: what = fmt::format("string {}", boost::json::serialize(value)); break;
    case boost::json::kind::array: what = "sequence"; break;
    case boost::json::kind::object: what = "map"; break;
  }
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

Result<std::string> decode_text(const boost::json::value& value) {
  if (!value.is_string()) return fail(describe_mismatch(value, "a string"));
  return std::string(value.get_string());
}

Result<bool> decode_flag(const boost::json::value& value) {
  if (!value.is_bool()) return fail(describe_mismatch(value, "a boolean"));
  return value.get_bool();
}

Result<std::uint8_t> decode_u8(const boost::json::value& value) { return decode_unsigned<std::uint8_t>(value, "u8"); }
Result<std::uint32_t> decode_u32(const boost::json::value& value) { return decode_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> decode_u64(const boost::json::value& value) { return decode_unsigned<std::uint64_t>(value, "u64"); }
Result<boost::json::value> decode_any(const boost::json::value& value) { return value; }

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string invalid_channel_error(std::string_view received) {
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", received, channel_prefix);
}

std::string store_missing_error(std::string_view key, std::string_view command, std::string_view type) {
  return fmt::format("state not managed for field `{}` on command `{}`: no store of type `{}` is registered", key,
                     command, type);
}

std::string not_a_window_error(std::string_view command) {
  return fmt::format("command {} was called from a web view that is not a window's web view", command);
}

Result<const boost::json::value*> lookup_key(const CommandCall& call, std::string_view command, std::string_view key) {
  if (std::holds_alternative<RawBytes>(call.payload))
    return fail(argument_error(key, command, bytes_payload_reason(command, key)));
  const auto* object = std::get<boost::json::value>(call.payload).if_object();
  const boost::json::value* value = object ? object->if_contains(key) : nullptr;
  if (!value) return fail(argument_error(key, command, missing_key_reason(command, key)));
  return value;
}

Result<Channel> channel_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = lookup_key(call, command, key);
  if (!found) return fail(found.error());
  const boost::json::value& value = **found;
  if (!value.is_string()) return fail(argument_error(key, command, describe_mismatch(value, "a string")));
  const std::string_view text = value.get_string();
  std::uint32_t id = 0;
  if (!text.starts_with(channel_prefix)) return fail(invalid_channel_error(text));
  const std::string_view digits = text.substr(channel_prefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
    return fail(invalid_channel_error(text));
  return Channel{call.app, call.window.value_or(std::string{}), id};
}

Result<std::shared_ptr<Window>> window_arg(const CommandCall& call, std::string_view command) {
  std::shared_ptr<Window> window = call.app && call.window ? call.app->window(*call.window) : nullptr;
  if (!window) return fail(not_a_window_error(command));
  return window;
}

RawRequest raw_request_arg(const CommandCall& call) {
  RawRequest out;
  out.headers = call.headers;
  if (const auto* raw = std::get_if<RawBytes>(&call.payload)) out.bytes = raw->bytes;
  return out;
}

}  // namespace tolvek::desktop
