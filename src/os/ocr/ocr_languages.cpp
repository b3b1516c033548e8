/*
 * Matches the language data of a Tesseract folder with the languages the locale asks for, using
 * tags such as "zh-Hans" as the common form. One path lists the folder, turns data file names into
 * tags and keeps the list in InstalledOcrLanguages until the folder changes; the other turns
 * locale variables into an ordered list of tags. The final lookup joins them and returns an index,
 * which is good only for the list it was given.
 */
#include "os/ocr/ocr_languages.hpp"
#include "base/text.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "os/ocr/iso639.hpp"
#include "os/ocr/platform_error.hpp"

namespace tolvek::os::ocr {
namespace {

constexpr std::string_view kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr std::string_view kDataSuffix = ".traineddata";

std::atomic<std::uint64_t> folder_reads{0};

// A folder changed this recently may change again within the same tick of the file system's clock,
// which would leave its modification time as it was: what was read of it is not kept.
constexpr std::int64_t kSettledFolderNs = 2'000'000'000;


bool all_ascii_letters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Keeps empty parts and returns at least one, so callers may read parts[0] unchecked: "" gives one
// empty part, "a::b" three. The parts are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find_first_of(separators, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The two- or three-letter language subtag for an ISO 639 code used by Tesseract.
std::optional<std::string> language_subtag(std::string_view code) {
  if (code.size() != 3 || !all_ascii_letters(code)) return std::nullopt;
  std::string_view terminology = code;
  // ISO 639-3 codes stand as they are. Others go through the bibliographic table: "chi" becomes
  // "zho", which then shortens to "zh".
  if (!is_iso639_3_code(code)) {
    auto mapped = iso639_3_from_bibliographic(code);
    if (!mapped) return std::nullopt;
    terminology = *mapped;
  }
  if (auto two = iso639_1_from_iso639_3(terminology)) return std::string(*two);
  return std::string(terminology);
}

}  // namespace

std::string tessdata_directory() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return std::string(kDebianTessdata);
}

std::filesystem::path language_data_path(const std::string& tessdata_dir, const std::string& tesseract_code) {
  return std::filesystem::path(tessdata_dir) / (tesseract_code + std::string(kDataSuffix));
}

std::optional<std::string> language_tag_for_tesseract_code(std::string_view code) {
  if (code == "osd" || code == "equ") return std::nullopt;
  auto parts = split(code, "_");
  auto primary = language_subtag(parts[0]);
  if (!primary) return std::nullopt;
  if (parts.size() == 1) return primary;
  // Three parts, as in "chi_sim_vert", mark a variant and not a plain language.
  if (parts.size() > 2) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
      {"sim", "Hans"}, {"tra", "Hant"}, {"latn", "Latn"}, {"cyrl", "Cyrl"}};
  for (const auto& [suffix, script] : kScripts) {
    if (parts[1] == suffix) return *primary + "-" + std::string(script);
  }
  return std::nullopt;
}

Result<std::vector<OcrLanguage>> installed_ocr_languages(const std::string& tessdata_dir) {
  folder_reads.fetch_add(1, std::memory_order_relaxed);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tessdata_dir.c_str()), &closedir);
  if (!dir) {
    // Copied at once, because later calls that build the message may change errno.
    const int error = errno;
    return fail(platform_error_text(
        fmt::format("Cannot read the OCR language folder {}: {}", tessdata_dir, std::strerror(error)),
        kErrorNotFound));
  }
  std::vector<std::string> codes;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // The strict comparison skips a file named just ".traineddata", whose code would be empty.
    if (name.size() > kDataSuffix.size() && name.ends_with(kDataSuffix)) {
      codes.emplace_back(name.substr(0, name.size() - kDataSuffix.size()));
    }
  }
  // readdir promises no order. Sorting keeps the list stable and settles which file wins a shared
  // tag: of "chi_sim" and "zho_sim", both "zh-Hans", the first stays.
  std::sort(codes.begin(), codes.end());
  std::vector<OcrLanguage> languages;
  for (auto& code : codes) {
    auto tag = language_tag_for_tesseract_code(code);
    if (!tag) continue;
    // Two data files for one tag (never in Debian's packages) would make the tag ambiguous.
    if (std::any_of(languages.begin(), languages.end(),
                    [&](const OcrLanguage& l) { return base::ascii_iequals(l.tag, *tag); })) {
      continue;
    }
    languages.push_back(OcrLanguage{std::move(*tag), std::move(code)});
  }
  return languages;
}

std::uint64_t ocr_language_folder_reads() { return folder_reads.load(std::memory_order_relaxed); }

Result<std::vector<OcrLanguage>> InstalledOcrLanguages::get() {
  // Held over the stat, the read and the update, so that concurrent callers wait for one read and
  // then share its result if it was kept.
  std::lock_guard lock(mutex_);
  // Taken before the entries are read: the kept version is then never newer than the list, and a
  // change during the read can still be noticed by the next call.
  auto seen = base::posix_file_system().stat(dir_, true);
  const std::optional<base::FileStat> now = seen && *seen ? **seen : std::optional<base::FileStat>();
  if (now && read_from_ && base::same_file_version(*now, *read_from_)) return languages_;
  // Forgotten before the read, so that neither a failure nor a folder changed too recently leaves
  // the old list to be served again.
  read_from_.reset();
  auto languages = TRY(installed_ocr_languages(dir_));
  const auto clock_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // A modification time ahead of the clock gives a negative age, which also counts as unsettled.
  if (now && clock_ns - now->modified_ns >= kSettledFolderNs) {
    read_from_ = now;
    languages_ = languages;
  }
  return languages;
}

LocaleEnvironment locale_environment() {
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  };
  return LocaleEnvironment{get("LANGUAGE"), get("LC_ALL"), get("LC_MESSAGES"), get("LANG")};
}

std::optional<std::string> language_tag_for_locale_name(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  // The modifier comes off first, since the cut at the dot would take it along:
  // "sr_RS.UTF-8@latin" ends as "sr-Latn-RS".
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  name = name.substr(0, name.find('.'));
  auto parts = split(name, "_-");
  std::string_view language = parts[0];
  if (language.size() < 2 || language.size() > 3 || !all_ascii_letters(language)) return std::nullopt;
  if (base::ascii_iequals(language, "c") || base::ascii_iequals(language, "posix")) {
    return std::nullopt;
  }
  std::string tag = base::ascii_lower(language);
  // A language tag has its script before its region, so the script is added first.
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (parts.size() >= 2 && !parts[1].empty()) {
    std::string region(parts[1]);
    for (char& c : region) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    tag += "-" + region;
  }
  return tag;
}

// A repeated tag keeps its earlier place, but a region makes a different tag: LANGUAGE "de:en"
// with LANG "de_DE.UTF-8" gives "de", "en", "de-DE".
std::vector<std::string> user_language_tags(const LocaleEnvironment& environment) {
  std::vector<std::string> tags;
  auto add = [&](std::string_view name) {
    auto tag = language_tag_for_locale_name(name);
    if (!tag) return;
    if (std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return base::ascii_iequals(t, *tag); })) {
      return;
    }
    tags.push_back(std::move(*tag));
  };
  if (!environment.language.empty()) {
    for (auto name : split(environment.language, ":")) add(name);
  }
  // The first variable set ends the search even when it names no language: LC_ALL "C" hides LANG
  // "de_DE.UTF-8".
  for (const std::string* locale : {&environment.lc_all, &environment.lc_messages, &environment.lang}) {
    if (!locale->empty()) {
      add(*locale);
      break;
    }
  }
  if (tags.empty()) tags.emplace_back("en");
  return tags;
}

std::optional<std::size_t> ocr_language_for_user_language(const std::vector<OcrLanguage>& installed,
                                                          std::string_view user_tag) {
  // A full pass for the exact tag comes first, so that it wins over an earlier entry sharing only
  // the primary subtag.
  for (std::size_t i = 0; i < installed.size(); ++i) {
    if (base::ascii_iequals(installed[i].tag, user_tag)) return i;
  }
  auto user_parts = split(user_tag, "-_");
  const std::string primary = base::ascii_lower(user_parts[0]);
  if (primary.empty()) return std::nullopt;
  std::string_view wanted_script;
  if (primary == "zh") {
    wanted_script = "hans";
    for (std::size_t i = 1; i < user_parts.size(); ++i) {
      std::string part = base::ascii_lower(user_parts[i]);
      if (part == "hant" || part == "tw" || part == "hk" || part == "mo") wanted_script = "hant";
      if (part == "hans") wanted_script = "hans";
    }
  }
  std::optional<std::size_t> first_with_primary;
  for (std::size_t i = 0; i < installed.size(); ++i) {
    auto parts = split(installed[i].tag, "-_");
    if (base::ascii_lower(parts[0]) != primary) continue;
    if (!first_with_primary) first_with_primary = i;
    // Only Chinese asks for a script; elsewhere the first entry with the primary subtag serves, so
    // "de-AT" takes "de".
    if (wanted_script.empty()) return i;
    if (parts.size() >= 2 && base::ascii_lower(parts[1]) == wanted_script) return i;
  }
  // Chinese in the other script is better than none: "zh-TW" takes "zh-Hans" when that is all
  // there is. Without any entry of the primary subtag the result is empty.
  return first_with_primary;
}

}  // namespace tolvek::os::ocr
