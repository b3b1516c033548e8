/*
 * Tests the rules that decide which other OCR languages should read an image again, and when that
 * is worth doing. The choosing and ranking functions take the installed tags, the current tag and
 * the user's tags, and answer with indexes into the installed list, so the order of each table row
 * matters. Tag comparison and language detection, on which such decisions rest, have tests of
 * their own. No OCR engine is needed, as the inputs are plain tags and texts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_language_choice.hpp"
#include "autopilot/screen_capture/ocr_text.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using Tags = std::vector<std::string>;

// Underscore and hyphen both end the primary subtag, and that subtag must match whole: "en" is no
// match for "eng" although it is a prefix of it.
TEST(OcrLanguageChoiceTest, ComparesTagsByPrimarySubtagOrWholeIgnoringAsciiCase) {
  EXPECT_TRUE(language_tag_matches_primary("zh_Hans", "ZH-cn"));
  EXPECT_TRUE(language_tag_matches_primary("en", "EN-gb"));
  EXPECT_FALSE(language_tag_matches_primary("en", "eng"));
  EXPECT_FALSE(language_tag_matches_primary("\xC3\xA9", "\xC3\x89"));  // only ASCII folds
  EXPECT_TRUE(language_tags_equal("en-US", "EN-us"));
  EXPECT_FALSE(language_tags_equal("en-US", "en-GB"));
}

TEST(OcrLanguageChoiceTest, ChoosesTheOtherScriptLanguage) {
  struct Case {
    const char* name;
    Tags available;
    std::string current;
    Tags user;
    std::optional<std::size_t> expected;
  };
  // In the fourth row the user's "zh-CN" comes before "ja", so it wins although "ja" is installed
  // earlier; it matches "zh-Hans" by primary subtag, giving index 2. A row expecting nullopt means
  // there is no language for a second reading.
  const Case cases[] = {
      {"Japanese engine: the first English that is not the current tag", {"ja", "de-DE", "en-US", "en-GB"}, "ja",
       {}, 2},
      {"Japanese engine without English: the first non-CJK user language, Korean skipped",
       {"ja", "ko", "de-DE"}, "ja", {"ja", "ko", "de-DE"}, 2},
      {"Chinese engine, nothing fits", {"zh-Hans", "ko"}, "zh-Hans", {"ko", "zh-CN"}, std::nullopt},
      {"Latin engine: the user's first Chinese or Japanese language with an installed match",
       {"en", "ja", "zh-Hans"}, "en", {"en-US", "fr", "zh-CN", "ja"}, 2},
      {"Korean engine is treated like a Latin one", {"ko", "ja", "zh-Hans"}, "ko", {"ko", "ja"}, 1},
      {"Korean user languages are never chosen for a Latin engine", {"en", "ko"}, "en", {"ko"}, std::nullopt},
      {"the current tag is never chosen", {"en-US"}, "EN-us", {"en-US"}, std::nullopt},
      {"an empty user list only allows the English choice", {"en", "ja"}, "en", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_ocr_reread_language(c.available, c.current, c.user), c.expected) << c.name;
  }
}

TEST(OcrLanguageChoiceTest, RanksAlternativesByUserPlaceThenEnglishThenPlatformOrder) {
  struct Case {
    const char* name;
    Tags available;
    std::string current;
    Tags user;
    std::vector<std::size_t> expected;
  };
  // In the first row "en-GB" matches the user's "en-US" at place 0 and "de-DE" is at place 1,
  // giving {3, 1}; "fr-FR" is left out because two already match. With fewer matches, other
  // languages fill the list up to two.
  const Case cases[] = {
      {"two match the user's list: both read", {"en-US", "de-DE", "fr-FR", "en-GB"}, "en-US", {"en-US", "de-DE"},
       {3, 1}},
      {"one match: still two read", {"en-US", "de-DE", "fr-FR"}, "en-US", {"en-US", "de-DE"}, {1, 2}},
      {"no user languages: English first, then platform order, two kept", {"de", "fr", "en-GB", "it"}, "en-US", {},
       {2, 0}},
      {"a single candidate stays alone", {"en", "ru"}, "en", {}, {1}},
      {"no candidates", {"en"}, "EN", {"en"}, {}},
      {"more matches than two: all matching kept", {"en", "de", "fr", "it", "ru"}, "en", {"it", "fr", "de"},
       {3, 2, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rank_alternative_ocr_languages(c.available, c.current, c.user), c.expected) << c.name;
  }
  // User place outranks English, and English outranks the index. On a full tie the lower index is
  // not put first, so platform order has to come from how the candidates are sorted.
  EXPECT_TRUE(compare_ocr_language_candidates({0, 1, false}, {1, 2, true}));
  EXPECT_TRUE(compare_ocr_language_candidates({5, 2, true}, {1, 2, false}));
  EXPECT_FALSE(compare_ocr_language_candidates({0, 2, false}, {1, 2, false}));
}

TEST(OcrLanguageChoiceTest, MapsTagsToIso639_3) {
  struct Case {
    const char* tag;
    std::optional<std::string> code;
  };
  // The region or script is ignored, and three-letter codes such as "fil" are accepted. Unlike the
  // tag comparisons, the lookup is case-sensitive: "EN" has no code.
  const Case cases[] = {{"zh-Hans", "zho"}, {"fa", "fas"}, {"no", "nor"}, {"nb", "nob"}, {"en-US", "eng"},
                        {"fil", "fil"},     {"EN", std::nullopt}, {"xx", std::nullopt}, {"e", std::nullopt},
                        {"engl", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(iso639_3_for_tag(c.tag), c.code) << c.tag;
}

// The text must fit the tag, not merely be clear: the same English sentence passes for "en-US" and
// fails for "de-DE". A tag without a known code, such as "xx", and an empty text both give false.
TEST(OcrLanguageChoiceTest, ConfidenceNeedsTheDetectorSureOfTheTagsLanguage) {
  const std::string english = "The quick brown fox jumps over the lazy dog near the river bank today";
  const std::string russian = "Съешь же ещё этих мягких французских булок да выпей чаю";
  const std::string chinese = "今天天气很好我们一起去公园散步吧";
  EXPECT_TRUE(text_is_confidently_language(english, "en-US"));
  EXPECT_FALSE(text_is_confidently_language(english, "de-DE"));
  EXPECT_TRUE(text_is_confidently_language(russian, "ru"));
  EXPECT_TRUE(text_is_confidently_language(chinese, "zh-Hans"));
  EXPECT_FALSE(text_is_confidently_language(english, "xx"));
  EXPECT_FALSE(text_is_confidently_language("", "en"));
}

// Three conditions must hold together: at least 20 letters, letters making up at least 85 percent
// of the characters, and a text not confidently in the engine's language. The soup has exactly 20
// letters, so added digits test the share and a removed letter tests the minimum.
TEST(OcrLanguageChoiceTest, AlternativesOnlyForLongMostlyAlphabeticLines) {
  auto reading = [](std::string text) { return OcrReading{RecognizedLine{std::move(text), {}}}; };
  // Twenty consonant soup letters are no language the detector is sure of.
  const std::string soup = "qzxvkjwqzxvkjwqzxvkj";
  EXPECT_TRUE(needs_alternative_languages(reading(soup + "123"), "en"));    // 20 >= 0.85 * 23
  EXPECT_FALSE(needs_alternative_languages(reading(soup + "1234"), "en"));  // 20 < 0.85 * 24
  EXPECT_FALSE(needs_alternative_languages(reading(soup.substr(1)), "en")); // 19 letters
  EXPECT_FALSE(needs_alternative_languages(
      reading("The quick brown fox jumps over the lazy dog near the river bank today"), "en"));
  // The sentence that needed no alternatives for "en" needs them for "ru", so the engine's tag
  // decides here, not the text alone.
  EXPECT_TRUE(needs_alternative_languages(
      reading("The quick brown fox jumps over the lazy dog near the river bank today"), "ru"));
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
