/*
 * Looks up command arguments in a call's payload and words the failures. find_arg is the step
 * behind required_arg and optional_arg, which read the value it points to and wrap a reader's
 * failure with invalid_args. channel_arg goes through required_arg first and then parses the text
 * itself.
 */
#include "json/command_args.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tolvek::json {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

Result<const boost::json::value*> find_arg(std::string_view command, std::string_view key,
                                           const CommandPayload& payload) {
  if (payload.json == nullptr) return fail(invalid_args(key, command, bytes_payload(command, key)));
  // An array, string or other non-object counts as lacking the key, so required_arg reports a
  // missing key and optional_arg gives none.
  if (!payload.json->is_object()) return static_cast<const boost::json::value*>(nullptr);
  return payload.json->get_object().if_contains(boost::json::string_view(key.data(), key.size()));
}

Result<std::uint32_t> channel_arg(std::string_view command, std::string_view key, const CommandPayload& payload) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  auto text = TRY(required_arg<std::string>(command, key, payload));
  std::uint32_t id = 0;
  if (text.starts_with(prefix)) {
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    // from_chars stops at the first non-digit, so `ptr == end` turns down "12x"; an id above
    // 4294967295 sets `ec`. "__CHANNEL__:7" gives 7.
    if (ec == std::errc{} && ptr == end && begin != end) return id;
  }
  return fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text, prefix));
}

}  // namespace tolvek::json
