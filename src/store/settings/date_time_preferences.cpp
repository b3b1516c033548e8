/*
 * Finds the user's language tag and clock style from an environment lookup. The first non-empty
 * locale variable is turned into a language tag; with a tag ICU supplies the time pattern, without
 * one the C library does. Either pattern goes through a small scanner that stops at the first hour
 * field. No state is kept between calls.
 */
#include "store/settings/date_time_preferences.hpp"

#include <langinfo.h>
#include <locale.h>

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace tolvek::store {
namespace {

// The effective LC_TIME name of the environment, as the C library would choose it.
std::string time_locale_name(const base::EnvLookup& env) {
  // An empty variable counts as unset: LC_ALL="" with LANG="de_DE.UTF-8" gives the LANG value.
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    auto value = env(name);
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::optional<bool> icu_hour12(const std::string& tag) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  // The cast of a null pointer is null, so the one check below covers both a failed creation and
  // another kind of format.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
  if (simple == nullptr) return std::nullopt;
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  std::string utf8;
  pattern.toUTF8String(utf8);
  return hour12_from_time_pattern(utf8);
}

std::optional<bool> libc_hour12(const std::string& name) {
  // An empty name must become "C", because newlocale reads "" as a request to consult the process
  // environment, bypassing the lookup passed in.
  locale_t locale = newlocale(LC_TIME_MASK, name.empty() ? "C" : name.c_str(), static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return std::nullopt;
  const char* format = nl_langinfo_l(T_FMT, locale);
  // The format string belongs to the locale object, so it is scanned before freelocale.
  std::optional<bool> result = format ? hour12_from_strftime_format(format) : std::nullopt;
  freelocale(locale);
  return result;
}

}  // namespace

std::optional<std::string> locale_tag_from_posix_name(std::string_view name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) return std::nullopt;
  // language[_territory][.codeset][@modifier]
  const auto cut = name.find_first_of(".@");
  // For "de_DE.UTF-8@euro" the cut is 5 and the base "de_DE"; without a cut, substr takes the
  // whole name.
  std::string_view base = name.substr(0, cut);
  const auto underscore = base.find('_');
  std::string_view language = base.substr(0, underscore);
  if (language.size() < 2 || language.size() > 3) return std::nullopt;
  for (char c : language)
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return std::nullopt;
  std::string tag;
  // Case is changed by ASCII arithmetic, independent of the current C locale: "EN_us" gives
  // "en-US", and "en_" gives just "en".
  for (char c : language) tag += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (underscore != std::string_view::npos) {
    std::string_view territory = base.substr(underscore + 1);
    if (!territory.empty()) {
      tag += '-';
      for (char c : territory) tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  return tag;
}

std::optional<bool> hour12_from_time_pattern(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      // A doubled apostrophe toggles twice and so leaves the quoted state as it was.
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == 'H' || c == 'k') return false;
    if (c == 'h' || c == 'K') return true;
  }
  return std::nullopt;
}

std::optional<bool> hour12_from_strftime_format(std::string_view format) {
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    std::size_t j = i + 1;
    // Flags and field widths of the GNU extensions ("%-I", "%02H").
    while (j < format.size() && (format[j] == '-' || format[j] == '_' || format[j] == '0' || format[j] == '^' ||
                                 format[j] == '#' || (format[j] >= '1' && format[j] <= '9')))
      ++j;
    if (j >= format.size()) break;
    switch (format[j]) {
      case 'I': case 'l': case 'r': return true;
      case 'H': case 'k': case 'R': case 'T': return false;
      default: break;
    }
    i = j;
  }
  return std::nullopt;
}

records::DateTimePreferences date_time_preferences(const base::EnvLookup& env) {
  records::DateTimePreferences preferences;
  const std::string name = time_locale_name(env);
  preferences.locale = locale_tag_from_posix_name(name);
  // ICU is asked only when there is a tag. For "C" the C library's "%H:%M:%S" gives a 24-hour
  // clock.
  preferences.hour12 = preferences.locale ? icu_hour12(*preferences.locale) : libc_hour12(name);
  return preferences;
}

records::DateTimePreferences date_time_preferences() { return date_time_preferences(base::process_env()); }

}  // namespace tolvek::store
