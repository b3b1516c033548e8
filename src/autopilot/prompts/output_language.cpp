/*
 * Words an output-language tag by cutting it to its primary subtag and looking that up in a table
 * included as source. The row struct must stay ahead of the include, since the table is made of
 * such rows.
 */
#include "autopilot/prompts/output_language.hpp"

#include <algorithm>

namespace tolvek::autopilot {
namespace {

struct LanguageNameRow {
  std::string_view iso639_1;
  std::string_view iso639_3;
  std::string_view name;
};

#include "autopilot/prompts/language_names_table.inc"

}  // namespace

std::string_view primary_subtag(std::string_view tag) { return tag.substr(0, tag.find_first_of("-_")); }

std::optional<std::string_view> language_name_by_iso639_1(std::string_view code) {
  // Binary search: the table must stay sorted by iso639_1, or rows can be missed. It stops at the
  // first code not less than the wanted one, hence the equality check below.
  const auto it = std::lower_bound(std::begin(kLanguageNames), std::end(kLanguageNames), code,
                                   [](const LanguageNameRow& row, std::string_view c) { return row.iso639_1 < c; });
  if (it == std::end(kLanguageNames) || it->iso639_1 != code) return std::nullopt;
  return it->name;
}

std::optional<std::string_view> language_name_by_iso639_3(std::string_view code) {
  // The table is ordered by the two-letter code, so this lookup has to scan it.
  for (const LanguageNameRow& row : kLanguageNames)
    if (row.iso639_3 == code) return row.name;
  return std::nullopt;
}

std::string describe_output_language(std::string_view tag) {
  const std::string_view subtag = primary_subtag(tag);
  const std::optional<std::string_view> name = language_name_by_iso639_1(subtag);
  // On a miss the whole tag stands in: "EN-us" gives "EN-us (ISO 639-1 code: EN)".
  std::string out(name ? *name : tag);
  out += " (ISO 639-1 code: ";
  out += subtag;
  out += ')';
  return out;
}

}  // namespace tolvek::autopilot
