/*
 * Converts the shared enumerations between values and wire names, for bare names, JSON text,
 * parsed values and command arguments. The work is done by the codec and the name tables in the
 * header. Context modes differ in their failures: the name matcher lists `kContextModeNames`
 * directly, while the specialised codec sends its status through `relist_context_modes` to get the
 * same list.
 */
#include "records/enums.hpp"

#include "json/error_text.hpp"

namespace tolvek::records {
namespace {

// Looks the name up in the enumeration's table; a miss fails with the names in table order.
template <class E>
Result<E> from_name(std::string_view name) {
  auto value = json::enum_from_name<E>(name);
  if (!value) return fail(json::unknown_variant(name, json::EnumCodec<E>::accepted));
  return *value;
}

}  // namespace

Result<AiProvider> ai_provider_from_name(std::string_view name) { return from_name<AiProvider>(name); }
// Does not use `from_name`, whose failure would list the names in table order instead of the order
// of `kContextModeNames`.
Result<ContextMode> context_mode_from_name(std::string_view name) {
  auto value = json::enum_from_name<ContextMode>(name);
  if (!value) return fail(json::unknown_variant(name, kContextModeNames));
  return *value;
}

std::string_view context_mode_as_str(ContextMode mode) { return json::enum_name(mode); }

namespace detail {
// Swaps the name list inside a finished failure message and keeps the rest of it. The table starts
// with "interview", "hiringInterview"; the retold list starts with "hiringInterview", "interview".
Status relist_context_modes(Status status) {
  if (status) return status;
  // Both lists are built once, on the first failure to get here, and then reused.
  static const std::string table_list = json::name_list(json::EnumCodec<ContextMode>::accepted);
  static const std::string reported_list = json::name_list(kContextModeNames);
  std::string& message = status.error();
  // Other failures, such as a value of the wrong type, pass through unchanged.
  if (message.starts_with("unknown variant")) {
    // The last match is the one replaced, so the same text occurring earlier in the message stays
    // as it is. With no match the message is left alone.
    if (auto at = message.rfind(table_list); at != std::string::npos) {
      message.replace(at, table_list.size(), reported_list);
    }
  }
  return status;
}
}  // namespace detail
Result<ResponseLength> response_length_from_name(std::string_view name) {
  return from_name<ResponseLength>(name);
}

Status ai_provider_parse(json::TextReader& reader, AiProvider& out) { return json::read(reader, out); }
Status context_mode_parse(json::TextReader& reader, ContextMode& out) { return json::read(reader, out); }
Status response_length_parse(json::TextReader& reader, ResponseLength& out) {
  return json::read(reader, out);
}

Result<AiProvider> ai_provider_from_value(const boost::json::value& value) {
  return json::from_value<AiProvider>(value);
}
Result<ContextMode> context_mode_from_value(const boost::json::value& value) {
  return json::from_value<ContextMode>(value);
}
Result<ResponseLength> response_length_from_value(const boost::json::value& value) {
  return json::from_value<ResponseLength>(value);
}
Result<PermissionKind> onboarding_permission_from_value(const boost::json::value& value) {
  return json::from_value<PermissionKind>(value);
}

std::string_view ai_provider_as_str(AiProvider provider) { return json::enum_name(provider); }
std::string_view response_length_as_str(ResponseLength length) { return json::enum_name(length); }
std::string_view permission_kind_as_str(PermissionKind kind) { return json::enum_name(kind); }

Result<AiProvider> ai_provider_command_arg(std::string_view command, std::string_view key,
                                           const json::CommandPayload& payload) {
  return json::required_arg<AiProvider>(command, key, payload);
}
Result<ContextMode> context_mode_command_arg(std::string_view command, std::string_view key,
                                             const json::CommandPayload& payload) {
  return json::required_arg<ContextMode>(command, key, payload);
}
Result<ResponseLength> response_length_command_arg(std::string_view command, std::string_view key,
                                                   const json::CommandPayload& payload) {
  return json::required_arg<ResponseLength>(command, key, payload);
}
Result<PermissionKind> onboarding_permission_command_arg(std::string_view command,
                                                         const json::CommandPayload& payload) {
  // The key is fixed here, unlike in the other argument readers, where the caller names it.
  return json::required_arg<PermissionKind>(command, "permission", payload);
}

}  // namespace tolvek::records
