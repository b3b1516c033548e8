/*
 * Checks the path from a user's locale to installed Tesseract data. Locale variables become an
 * ordered list of language tags, data codes such as chi_sim become tags such as zh-Hans, and a
 * user's tag is then matched against the installed ones to give an index. The ISO 639 tables are
 * checked on their own. Only the folder listing touches the disk, in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "os/ocr/iso639.hpp"
#include "os/ocr/ocr_languages.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::os::ocr {
namespace {

TEST(Iso639Test, LooksUpTheBuiltInTables) {
  EXPECT_EQ(iso639_3_from_iso639_1("zh"), "zho");
  EXPECT_EQ(iso639_3_from_iso639_1("fa"), "fas");
  EXPECT_EQ(iso639_3_from_iso639_1("no"), "nor");
  EXPECT_EQ(iso639_3_from_iso639_1("nb"), "nob");
  EXPECT_EQ(iso639_3_from_iso639_1("ZH"), std::nullopt);  // exact, lower case
  EXPECT_EQ(iso639_3_from_iso639_1("qq"), std::nullopt);
  EXPECT_TRUE(is_iso639_3_code("cmn"));
  EXPECT_TRUE(is_iso639_3_code("zul"));
  EXPECT_FALSE(is_iso639_3_code("chi"));  // bibliographic only
  EXPECT_EQ(iso639_1_from_iso639_3("deu"), "de");
  EXPECT_EQ(iso639_1_from_iso639_3("cmn"), std::nullopt);
  EXPECT_EQ(iso639_3_from_bibliographic("chi"), "zho");
  EXPECT_EQ(iso639_3_from_bibliographic("ger"), "deu");
}

TEST(OcrLanguagesTest, NamesTesseractDataByLanguageTag) {
  // A script suffix becomes part of the tag, while vertical and Fraktur variants, osd, equ and
  // unknown codes have none and so cannot be offered as languages.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"eng", "en"}, {"rus", "ru"}, {"jpn", "ja"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"},
      {"srp_latn", "sr-Latn"}, {"uzb_cyrl", "uz-Cyrl"}, {"fil", "fil"}, {"osd", std::nullopt},
      {"equ", std::nullopt}, {"jpn_vert", std::nullopt}, {"deu_frak", std::nullopt}, {"xyzzy", std::nullopt},
      {"chi_sim_vert", std::nullopt}, {"", std::nullopt}};
  for (const auto& [code, tag] : cases) EXPECT_EQ(language_tag_for_tesseract_code(code), tag) << code;
}

TEST(OcrLanguagesTest, ReadsUserLanguagesFromTheLocaleEnvironment) {
  struct Case {
    LocaleEnvironment environment;
    std::vector<std::string> expected;
  };
  // The fields stand in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. Entries of LANGUAGE come
  // first, followed by the first of the other three that is set. Empty entries and names that are
  // no language, such as "x", are dropped, and English stands in when nothing is left.
  const Case cases[] = {
      {{"", "", "", ""}, {"en"}},                              // nothing set: English
      {{"", "", "", "C.UTF-8"}, {"en"}},
      {{"", "POSIX", "", "de_DE.UTF-8"}, {"en"}},              // LC_ALL wins, and names no language
      {{"", "", "", "de_DE.UTF-8@euro"}, {"de-DE"}},
      {{"fr_CA:fr:en", "", "", "de_DE.UTF-8"}, {"fr-CA", "fr", "en", "de-DE"}},
      {{"ja:JA", "", "zh_TW.UTF-8", "en_US"}, {"ja", "zh-TW"}},  // duplicates dropped; LC_MESSAGES before LANG
      {{"sr@latin", "", "", ""}, {"sr-Latn"}},
      {{"::", "", "", "x"}, {"en"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_language_tags(c.environment), c.expected) << c.environment.language << "|" << c.environment.lang;
  }
}

TEST(OcrLanguagesTest, FindsTheInstalledLanguageForAUserLanguage) {
  const std::vector<OcrLanguage> installed = {
      {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"en", "eng"}, {"ja", "jpn"}, {"sr-Latn", "srp_latn"}};
  // The numbers are positions in the list above. A region picks the Chinese script: CN gives
  // simplified, TW and HK traditional. A bare "sr" still finds the only Serbian data, though its
  // tag names a script.
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"en-US", 2}, {"EN", 2}, {"zh-CN", 0}, {"zh", 0}, {"zh-TW", 1}, {"zh-Hant-HK", 1}, {"zh_HK", 1},
      {"ja-JP", 3}, {"sr-Latn", 4}, {"sr", 4}, {"de-DE", std::nullopt}, {"", std::nullopt}};
  for (const auto& [tag, index] : cases) EXPECT_EQ(ocr_language_for_user_language(installed, tag), index) << tag;
}

TEST(OcrLanguagesTest, ListsTheLanguageDataOfAFolder) {
  const tolvek::test::TempDir temp("tessdata");
  const std::string dir = temp.string();
  for (const char* name : {"rus.traineddata", "osd.traineddata", "chi_sim.traineddata", "jpn_vert.traineddata",
                           "eng.traineddata", "readme.txt", ".traineddata"}) {
    // The files stay empty, so the listing must go by name alone.
    close(open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
  }
  auto languages = installed_ocr_languages(dir);
  ASSERT_TRUE(languages.has_value()) << languages.error();
  std::vector<std::string> tags;
  for (const auto& l : *languages) tags.push_back(l.tag + "=" + l.tesseract_code);
  // The order is that of the codes, chi_sim, eng, rus, neither that of the tags nor that in which
  // the files were made.
  EXPECT_EQ(tags, (std::vector<std::string>{"zh-Hans=chi_sim", "en=eng", "ru=rus"}));

  // A folder that does not exist is an error, not an empty list.
  auto missing = installed_ocr_languages(dir + "/absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().ends_with("(0x80070002)")) << missing.error();
}

}  // namespace
}  // namespace tolvek::os::ocr
