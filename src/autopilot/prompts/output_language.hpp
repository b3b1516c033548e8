#pragma once
// How prompts and messages word an output-language tag ("en", "pt-BR", "zh_CN"), and the English
// names of languages by their ISO codes.

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::autopilot {

// The text before the first "-" or "_", or the whole tag.
std::string_view primary_subtag(std::string_view tag);

// "<English name> (ISO 639-1 code: <primary subtag>)"; a subtag that is no ISO 639-1 code (matched
// exactly, lower case) gives the whole tag as the name.
std::string describe_output_language(std::string_view tag);

// The English name of a language with a two-letter code, by that code or by its ISO 639-3 code.
std::optional<std::string_view> language_name_by_iso639_1(std::string_view code);
std::optional<std::string_view> language_name_by_iso639_3(std::string_view code);

}  // namespace tolvek::autopilot
