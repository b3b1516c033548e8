/*
 * Checks how a first reading is improved by reading the same image again in other languages. The
 * first engine's reading comes first, then a pass in the other script whose CJK lines may be
 * merged in, then the alternative languages, which may replace lines not confidently in the first
 * language. The scripted backend notes the order of reads, so the tests can tell which passes ran
 * and that none was repeated. A failure in a further pass is logged and the work goes on, while a
 * failure of the first reading ends it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_second_pass.hpp"
#include "autopilot/screen_capture/ocr_text.hpp"
#include "diagnostics/report_client.hpp"
#include "ocr_reading_texts.hpp"
#include "scripted_ocr_backend.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using test::engine_line;
using test::texts;
using test::ScriptedOcrBackend;
using Lines = std::vector<os::ocr::OcrEngineLine>;

// A line that counts as confidently English, so an overlapping alternative must leave it alone.
const std::string kEnglish = "The quick brown fox jumps over the lazy dog near the river";
// What an English engine makes of a Russian line: Latin look-alikes, no language at all.
const std::vector<std::string> kRussianAsLatin = {"Cbeulb", "we", "eue", "3Tux", "markux", "dpaHuy3cKux", "6ynok"};
// The same line as a Russian engine reads it, also in seven words. Tests place both versions at
// the same origin so that they overlap.
const std::vector<std::string> kRussian = {"Съешь", "же", "ещё", "этих", "мягких", "французских", "булок"};

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The comparison includes the end, so an empty text gives one empty word, and a trailing space
  // gives an empty last word. For "a b" the start goes 0, 2, 4, and 4 is past the size of 3.
  while (start <= text.size()) {
    auto end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class SecondPassTest : public ::testing::Test {
 protected:
  // Diagnostics are watched through the crash-report client's queue, where each one lands.
  void SetUp() override { diagnostics::bind_report_client({}); }
  // Unbinding after each test keeps one test's client from staying bound for the next.
  void TearDown() override { diagnostics::unbind_report_client(); }

  // Adds the newly taken messages to those already in log and returns the whole list, so a second
  // call still shows earlier ones. Call it before looking into log directly.
  std::vector<std::string> logged() {
    for (auto& report : diagnostics::take_queued_reports()) log.push_back(report.message);
    return log;
  }

  // Makes a fresh engine on every call, so a test can change the script between two runs. The
  // image is empty because the answers come from the script, not from pixels.
  Result<OcrReading> run(ScriptedOcrBackend& platform) {
    auto engine = platform.create_engine_from_user_languages();
    EXPECT_TRUE(engine.has_value());
    return recognize_with_second_pass(platform, **engine, OcrImage{});
  }

  std::vector<std::string> log;
};

TEST_F(SecondPassTest, LatinEngineForAJapaneseUserMergesWhenTheJapaneseReadingHasCjkLetters) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.user = {"en-US", "ja"};
  // The Japanese word starts at 200, far enough from the English words on the same row to become a
  // line of its own.
  platform.languages = {{"en", Lines{engine_line({"Hello", "world"}, 0, 0)}},
                        {"ja", Lines{engine_line({"日本語"}, 200, 0)}}};
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(texts(*reading), (std::vector<std::string>{"Hello world", "日本語"}));
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"en", "ja"}));

  // Without a CJK letter in the Japanese reading, the English reading stands.
  platform.languages[1].reading = Lines{engine_line({"Hel1o"}, 0, 0)};
  platform.reads.clear();
  reading = run(platform);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(texts(*reading), (std::vector<std::string>{"Hello world"}));
  // The Japanese pass runs here too: whether it holds CJK letters is known only once it has been
  // read.
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"en", "ja"}));
  EXPECT_TRUE(logged().empty());
}

// What a Chinese engine makes of the Russian line: Latin look-alikes with a stray ideograph here and
// there, never two side by side.
const std::vector<std::string> kRussianAsChinese = {"Cbe沙b", "we", "eue", "3TUX", "MHRrKWXx", "中paHUy3CKWX", "6ynok"};

TEST(LineHoldsCjkTextTest, RunsOrAShareOfCjkLettersNotStrayOnes) {
  const struct {
    const char* text;
    bool holds;
  } cases[] = {
      {"版本发布了", true},
      {"Version 2.5 版本发布了", true},        // a run of ideographs among Latin words
      {"Click 保存 to save your document now", true},
      {"元 的", true},                          // no run, but half of the letters
      {"Cbe沙b we eue 3TUX MHRrKWXx 中paHUy3CKWX 6ynok", false},
      {"Ho 中 anbumBbl 罗 3K3eMnngp", false},
      {"Ho 中、罗 3K", false},                  // punctuation between them is no run
      {"元", false},                            // one letter alone
      {"Hello world", false},
  };
  // The lines have no words, so the verdict rests on the text alone. A lone 元 fails although it is
  // the whole line, while two separated letters pass when little else surrounds them.
  for (const auto& c : cases) EXPECT_EQ(line_holds_cjk_text(RecognizedLine{c.text, {}}), c.holds) << c.text;
}

TEST_F(SecondPassTest, AScreenInTheUsersOtherScriptIsReadInItNotMergedWithStrayIdeographs) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.user = {"en", "ru", "zh-CN"};
  // The user's zh-CN is served by the installed zh-Hans. Its reading has two ideographs, each
  // alone among Latin letters, so its line is not merged and the Russian one can take the place.
  platform.languages = {{"en", Lines{engine_line(kRussianAsLatin, 0, 0)}},
                        {"ru", Lines{engine_line(kRussian, 0, 0)}},
                        {"zh-Hans", Lines{engine_line(kRussianAsChinese, 0, 0)}}};
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(texts(*reading), (std::vector<std::string>{"Съешь же ещё этих мягких французских булок"}));
  // The Chinese reading serves the alternative stage too: no language is read twice.
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"en", "zh-Hans", "ru"}));
  EXPECT_TRUE(logged().empty());
}

TEST_F(SecondPassTest, OnlyTheChineseLinesAreMergedAndTheOthersGoOnToTheUsersOtherLanguages) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.user = {"en", "ru", "zh-CN"};
  platform.languages = {
      {"en", Lines{engine_line(kRussianAsLatin, 0, 0), engine_line({"ii", "100"}, 0, 80)}},
      {"ru", Lines{engine_line(kRussian, 0, 0), engine_line({"цз", "100"}, 0, 80)}},
      {"zh-Hans", Lines{engine_line(kRussianAsChinese, 0, 0), engine_line({"价格", "100"}, 0, 80)}}};
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(texts(*reading),
            (std::vector<std::string>{"Съешь же ещё этих мягких французских булок", "价格 100"}));
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"en", "zh-Hans", "ru"}));
}

TEST_F(SecondPassTest, JapaneseEngineRereadsLatinTextInEnglishAndKeepsJapaneseAsPrimary) {
  ScriptedOcrBackend platform;
  platform.first_language = "ja";
  // English is not among the user's languages, yet the Latin letters and digits in the Japanese
  // reading are enough to call for an English pass. Of the two English recognizers just one is
  // read.
  platform.user = {"ja"};
  platform.languages = {{"ja", Lines{engine_line({"価格", "ABC123"}, 0, 0)}},
                        {"en-US", Lines{engine_line({"ii", "ABC123"}, 0, 0)}},
                        {"en-GB", Lines{}}};
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value());
  // "ii" lies over one CJK word with two letters: dropped. The English "ABC123" replaces the
  // Japanese engine's.
  ASSERT_EQ(reading->size(), 1u);
  EXPECT_EQ((*reading)[0].text, "価格 ABC123");
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"ja", "en-US"}));
}

TEST_F(SecondPassTest, JapaneseEngineWithoutAsciiLettersOrDigitsReadsOnce) {
  ScriptedOcrBackend platform;
  platform.first_language = "ja";
  platform.user = {"ja", "en"};
  platform.languages = {{"ja", Lines{engine_line({"日本語です"}, 0, 0)}}, {"en", Lines{}}};
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(texts(*reading), (std::vector<std::string>{"日本語です"}));
  // English is installed and chosen by the user, but with no ASCII letter or digit in the reading
  // there is nothing for it to improve.
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"ja"}));
}

TEST_F(SecondPassTest, FailedFurtherReadingsAreLoggedAndTheNextCandidateReplacesTheLine) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.user = {"en", "ja"};
  platform.languages = {
      {"en", Lines{engine_line(split_words(kEnglish), 0, 0), engine_line(kRussianAsLatin, 0, 40)}},
      {"ja", Lines{}, false},
      {"ru", Lines{engine_line({"Быстрая", "лиса", "прыгает", "через", "ленивую", "собаку"}, 0, 0),
                   engine_line(kRussian, 0, 40)}},
  };
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->size(), 2u);
  EXPECT_EQ((*reading)[0].text, kEnglish);  // confidently English: kept
  // Text and words must be replaced together, or later steps that use the words would disagree
  // with the text.
  EXPECT_EQ((*reading)[1].text, join_ocr_words((*reading)[1].words));
  EXPECT_EQ((*reading)[1].text, "Съешь же ещё этих мягких французских булок");
  // The call fills log, and the assertion stops the test before the indexing below if a message is
  // missing.
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(log[0], "Tesseract could not re-read the other script: engine refused (0x80004005)");
  EXPECT_EQ(log[1], "Tesseract could not re-read the capture as ja: engine refused (0x80004005)");
  EXPECT_EQ(platform.reads, (std::vector<std::string>{"en", "ru"}));
}

TEST_F(SecondPassTest, ListingFailuresAreLoggedAndTheFirstReadingStands) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.user = {"en"};
  platform.languages = {{"en", Lines{engine_line(kRussianAsLatin, 0, 0)}}};
  platform.listing_fails = true;
  auto reading = run(platform);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->size(), 1u);
  // Each stage asks for the list itself, so one broken listing leaves two messages, in the order
  // of the stages.
  EXPECT_EQ(logged(), (std::vector<std::string>{
                     "Tesseract could not re-read the other script: listing refused (0x80004005)",
                     "Tesseract could not list alternative languages: listing refused (0x80004005)"}));
}

TEST_F(SecondPassTest, TheFirstReadingsFailureFailsTheRecognition) {
  ScriptedOcrBackend platform;
  platform.first_language = "en";
  platform.languages = {{"en", fail("device lost (0x887A0005)")}};
  auto reading = run(platform);
  ASSERT_FALSE(reading.has_value());
  // The engine's message arrives unchanged; the longer prefix is added by
  // recognize_capture_blocks, not here.
  EXPECT_EQ(reading.error(), "device lost (0x887A0005)");
}

// One word spans the whole line and the rows are fixed at 0 to 20, so left and right alone decide
// how far two lines overlap. The text is used twice and therefore copied.
RecognizedLine alt_line(std::string text, double left, double right) {
  return RecognizedLine{text, {RecognizedWord{text, left, 0, right, 20}}};
}

TEST(ReplaceLinesTest, ReplacesOnlyByAConfidentLineOverlappingByMoreThanHalf) {
  const std::string soup = "qzxvkjwqzxvkjwqzxvkjqzx";
  const std::string ru1 = "Съешь же ещё этих мягких французских булок да выпей чаю";
  const std::string ru2 = "Широкая электрификация южных губерний даст мощный толчок";
  struct Case {
    const char* name;
    OcrReading alternative;
    std::string expected;
  };
  // Overlap is measured here against the 100 wide line being replaced: 0 to 50 gives 0.5, which is
  // not enough, and 0 to 60 and 40 to 100 both give 0.6. The best overlap is picked before its
  // language is checked, so in the last case the soup at 1.0 wins and is then refused, with no
  // return to the Russian line at 0.6.
  const Case cases[] = {
      {"ratio exactly 0.5 does not replace", {alt_line(ru1, 0, 50)}, soup},
      {"equal best ratios: the later line wins", {alt_line(ru1, 0, 60), alt_line(ru2, 40, 100)}, ru2},
      {"the larger ratio wins over an earlier hit", {alt_line(ru1, 0, 70), alt_line(ru2, 0, 95)}, ru2},
      {"the best line must be confidently in its language", {alt_line(ru1, 0, 60), alt_line(soup, 0, 100)}, soup},
  };
  for (const auto& c : cases) {
    OcrReading reading{alt_line(soup, 0, 100)};
    replace_lines_from_alternative(reading, "en", c.alternative, "ru");
    EXPECT_EQ(reading[0].text, c.expected) << c.name;
  }

  // Confident lines of the current language and lines without words are left alone.
  OcrReading reading{alt_line(ru1, 0, 100), RecognizedLine{soup, {}}};
  // The first line is already confidently Russian. The second has no words and so no box that
  // anything could overlap.
  replace_lines_from_alternative(reading, "ru", {alt_line(ru2, 0, 100)}, "ru");
  EXPECT_EQ(reading[0].text, ru1);
  EXPECT_EQ(reading[1].text, soup);
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
