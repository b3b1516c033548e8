#pragma once
// The small closed enumerations that the stored records, command arguments and payloads share. Each
// travels as its wire name; readers also take {"name": null}; a name outside the table fails with
// the full list of accepted names.

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::records {

enum class AiProvider : std::uint8_t { groq, openai, openrouter, gemini, alibaba };
enum class ContextMode : std::uint8_t { interview, coding_interview, quiz_test, call };
enum class ResponseLength : std::uint8_t { concise, balanced, detailed };
// The permission that the onboarding asks for ("permission" argument of the onboarding commands).
enum class PermissionKind : std::uint8_t { screen, system_audio };

constexpr auto json_enum(std::type_identity<AiProvider>) {
  return json::enumeration<AiProvider>({{"groq", AiProvider::groq},
                                        {"openai", AiProvider::openai},
                                        {"openrouter", AiProvider::openrouter},
                                        {"gemini", AiProvider::gemini},
                                        {"alibaba", AiProvider::alibaba}});
}

constexpr auto json_enum(std::type_identity<ContextMode>) {
  return json::enumeration<ContextMode>({{"interview", ContextMode::interview},
                                         {"hiringInterview", ContextMode::interview},
                                         {"codingInterview", ContextMode::coding_interview},
                                         {"quizTest", ContextMode::quiz_test},
                                         {"call", ContextMode::call},
                                         {"marketing", ContextMode::call},
                                         {"sales", ContextMode::call}});
}

// The names an unrecognised mode is told about: every accepted name, within a value in byte order
// ("hiringInterview" before "interview"), the values in their order.
inline constexpr std::array<std::string_view, 7> kContextModeNames = {
    "hiringInterview", "interview", "codingInterview", "quizTest", "call", "marketing", "sales"};

constexpr auto json_enum(std::type_identity<ResponseLength>) {
  return json::enumeration<ResponseLength>({{"concise", ResponseLength::concise},
                                            {"balanced", ResponseLength::balanced},
                                            {"detailed", ResponseLength::detailed}});
}

constexpr auto json_enum(std::type_identity<PermissionKind>) {
  return json::enumeration<PermissionKind>(
      {{"screen", PermissionKind::screen}, {"systemAudio", PermissionKind::system_audio}});
}

std::string_view context_mode_as_str(ContextMode mode);

namespace detail {
// An "unknown variant" failure of the mode table, retold with `kContextModeNames`.
Status relist_context_modes(Status status);
}  // namespace detail

}  // namespace tolvek::records

namespace tolvek::json {
template <>
struct Codec<records::ContextMode> : EnumCodec<records::ContextMode> {
  static Status read(TextReader& r, records::ContextMode& out) {
    return records::detail::relist_context_modes(EnumCodec::read(r, out));
  }
  static Status read(const boost::json::value& v, records::ContextMode& out, ValueMode mode) {
    return records::detail::relist_context_modes(EnumCodec::read(v, out, mode));
  }
};
}  // namespace tolvek::json

namespace tolvek::records {

// Name matchers: the value of a name, or the "unknown variant" failure with the name list.
Result<AiProvider> ai_provider_from_name(std::string_view name);
Result<ContextMode> context_mode_from_name(std::string_view name);
Result<ResponseLength> response_length_from_name(std::string_view name);

// Readers of one JSON value at the text reader's position.
Status ai_provider_parse(json::TextReader& reader, AiProvider& out);
Status context_mode_parse(json::TextReader& reader, ContextMode& out);
Status response_length_parse(json::TextReader& reader, ResponseLength& out);

// Readers of a parsed value (the caller keeps it).
Result<AiProvider> ai_provider_from_value(const boost::json::value& value);
Result<ContextMode> context_mode_from_value(const boost::json::value& value);
Result<ResponseLength> response_length_from_value(const boost::json::value& value);
Result<PermissionKind> onboarding_permission_from_value(const boost::json::value& value);

std::string_view ai_provider_as_str(AiProvider provider);
std::string_view response_length_as_str(ResponseLength length);
std::string_view permission_kind_as_str(PermissionKind kind);

// Command arguments: the value under `key` of the command's argument object; a missing key or an
// unreadable value is the command's argument failure.
Result<AiProvider> ai_provider_command_arg(std::string_view command, std::string_view key,
                                           const json::CommandPayload& payload);
Result<ContextMode> context_mode_command_arg(std::string_view command, std::string_view key,
                                             const json::CommandPayload& payload);
Result<ResponseLength> response_length_command_arg(std::string_view command, std::string_view key,
                                                   const json::CommandPayload& payload);
Result<PermissionKind> onboarding_permission_command_arg(std::string_view command,
                                                         const json::CommandPayload& payload);

}  // namespace tolvek::records
