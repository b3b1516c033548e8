#pragma once
// Scrubbing of everything that leaves the program (reports, breadcrumbs, the standard-error line):
// values under sensitive keys are replaced whole, and credentials and personal paths inside texts are
// replaced by a placeholder or "~".

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::diagnostics {

// "[Filtered]".
std::string_view filtered_text();

// True when the key, with ASCII A-Z lowered, equals one of the sensitive keys exactly.
bool is_sensitive_key(std::string_view key);

// The text rules in order, with the process's home directory prefix (settled once, on first use,
// from HOME, else USERPROFILE).
std::string scrub_sensitive_text(std::string_view text);

// Scrubs strings, arrays and objects recursively, in place. Keys are never changed.
void scrub_json_value(boost::json::value& value);

// The home directory prefix rule applied to given variable values (each absent when unset): trailing
// "/" and "\" removed, used only when more than 3 bytes remain. HOME wins over USERPROFILE.
std::optional<std::string> home_directory_prefix_from(std::optional<std::string_view> home,
                                                      std::optional<std::string_view> user_profile);

// The process's prefix, as scrub_sensitive_text uses it.
const std::optional<std::string>& home_directory_prefix();

// The same text rules with an explicit home directory prefix (none skips that rule).
std::string scrub_sensitive_text_with_home(std::string_view text, std::optional<std::string_view> home);

}  // namespace tolvek::diagnostics
