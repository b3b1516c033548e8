#pragma once
// The user's date and time preferences for the front end: the locale's language tag and whether its
// time format uses a 12-hour clock. Read from the POSIX locale environment (LC_ALL, then LC_TIME, then
// LANG) on every call; the clock comes from the locale's short time pattern in ICU, or from the C
// library's time format when no locale is set. Nothing is stored and nothing fails: what cannot be
// told is left unset.

#include <optional>
#include <string>
#include <string_view>

#include "base/app_paths.hpp"
#include "records/onboarding.hpp"

namespace tolvek::store {

records::DateTimePreferences date_time_preferences();
records::DateTimePreferences date_time_preferences(const base::EnvLookup& env);

// "de_DE.UTF-8@euro" -> "de-DE"; none for "", "C", "POSIX" and names without a language.
std::optional<std::string> locale_tag_from_posix_name(std::string_view name);

// A CLDR time pattern: the first unquoted hour letter decides (H and k: 24-hour, h and K: 12-hour);
// text between apostrophes is literal. None without an unquoted hour letter.
std::optional<bool> hour12_from_time_pattern(std::string_view pattern);

// A strftime time format: %I, %l and %r are 12-hour; %H, %k, %R and %T are 24-hour; the first one
// decides.
std::optional<bool> hour12_from_strftime_format(std::string_view format);

}  // namespace tolvek::store
