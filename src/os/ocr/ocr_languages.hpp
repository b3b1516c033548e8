#pragma once
// The OCR languages installed on this system (Tesseract language data) and the user's preferred
// languages (from the locale environment).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"

namespace tolvek::os::ocr {

struct OcrLanguage {
  std::string tag;             // BCP-47 language tag, for example "en", "zh-Hans" or "ja"
  std::string tesseract_code;  // name of the language data, for example "eng" or "chi_sim"
};

// Where the language data lives: $TESSDATA_PREFIX when set, otherwise Debian's folder.
std::string tessdata_directory();
// The data file of one language (its Tesseract name, such as "eng") in that folder.
std::filesystem::path language_data_path(const std::string& tessdata_dir, const std::string& tesseract_code);

// The language tag of a Tesseract language-data name: "eng" gives "en", "chi_sim" "zh-Hans",
// "srp_latn" "sr-Latn". Data that is no plain language (orientation and script detection, equations,
// vertical, historical or Fraktur variants) gives none.
std::optional<std::string> language_tag_for_tesseract_code(std::string_view code);

// The installed languages of the folder, sorted by their data file names. A folder that cannot be
// read is an error; one without language data gives an empty list.
Result<std::vector<OcrLanguage>> installed_ocr_languages(const std::string& tessdata_dir);

// How many times this process has read a language folder's entries (for tests).
std::uint64_t ocr_language_folder_reads();

// The installed languages of one folder, read again only when its entries may have changed: when the
// folder is another one or its modification time moved since the last read. A capture asks for them
// several times (the engine's language, the second pass's choices), and the folder changes only when
// language packages are installed or removed. A folder changed in the last two seconds is read each
// time: a second change within its clock's tick would leave the time unmoved. Thread-safe.
class InstalledOcrLanguages {
 public:
  explicit InstalledOcrLanguages(std::string tessdata_dir) : dir_(std::move(tessdata_dir)) {}

  // As installed_ocr_languages; failures are not kept.
  Result<std::vector<OcrLanguage>> get();

 private:
  std::mutex mutex_;
  std::string dir_;
  std::optional<base::FileStat> read_from_;  // the folder as it was when `languages_` was read
  std::vector<OcrLanguage> languages_;
};

// The locale environment that names the user's languages.
struct LocaleEnvironment {
  std::string language;     // $LANGUAGE: a colon-separated list of locale names
  std::string lc_all;       // $LC_ALL
  std::string lc_messages;  // $LC_MESSAGES
  std::string lang;         // $LANG
};

LocaleEnvironment locale_environment();

// A locale name as a language tag: "de_DE.UTF-8@euro" gives "de-DE", "zh_TW" "zh-TW", "sr@latin"
// "sr-Latn". "C", "POSIX" and their variants, and names that are no language, give none.
std::optional<std::string> language_tag_for_locale_name(std::string_view name);

// The user's languages in order of preference: the entries of $LANGUAGE, then the first of $LC_ALL,
// $LC_MESSAGES and $LANG that is set; duplicates (ignoring ASCII case) dropped. When they name no
// language at all (unset, empty, "C" or "POSIX"), the list is English alone: a system without a locale
// is read in English.
std::vector<std::string> user_language_tags(const LocaleEnvironment& environment);

// The installed language that serves a user language: the same tag (ignoring ASCII case), else one
// with the same primary subtag. For Chinese the script decides: "Hant" or the regions TW, HK and MO
// take Traditional Chinese, everything else Simplified.
std::optional<std::size_t> ocr_language_for_user_language(const std::vector<OcrLanguage>& installed,
                                                          std::string_view user_tag);

}  // namespace tolvek::os::ocr
