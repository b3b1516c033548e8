#pragma once
// Lookups in the ISO 639 code tables (from the iso-codes package, built in).

#include <optional>
#include <string_view>

namespace tolvek::os::ocr {

// The ISO 639-3 code of a two-letter ISO 639-1 code ("zh" gives "zho"). Exact, lower case.
std::optional<std::string_view> iso639_3_from_iso639_1(std::string_view code);
// True when the three-letter code is in the ISO 639-3 table. Exact, lower case.
bool is_iso639_3_code(std::string_view code);
// The ISO 639-1 code of an ISO 639-3 code, when it has one ("deu" gives "de").
std::optional<std::string_view> iso639_1_from_iso639_3(std::string_view code);
// The ISO 639-2 terminology code of a bibliographic code ("chi" gives "zho").
std::optional<std::string_view> iso639_3_from_bibliographic(std::string_view code);

}  // namespace tolvek::os::ocr
