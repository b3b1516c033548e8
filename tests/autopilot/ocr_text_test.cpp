/*
 * Checks the text rules the other OCR steps build on: where a space goes between joined words,
 * which code points count as CJK or as CJK letters, how letters are counted, and how broken UTF-8
 * is decoded. The tests are tables of plain values that need no engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_text.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

// Sets the text alone, since joining does not depend on the boxes.
std::vector<RecognizedWord> words(std::vector<std::string> texts) {
  std::vector<RecognizedWord> out;
  for (auto& t : texts) out.push_back(RecognizedWord{std::move(t)});
  return out;
}

TEST(OcrTextTest, JoinsWordsWithTheCjkSpacingRule) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  // The characters that meet at the seam decide. No space is put between two CJK characters, or
  // beside CJK punctuation; a CJK letter next to a Latin letter or digit gets one.
  const Case cases[] = {
      {{"hello", ",", "world"}, "hello , world"},
      {{"日本", "語"}, "日本語"},
      {{"価格", "100"}, "価格 100"},
      {{"A", "（"}, "A（"},            // fullwidth parenthesis is punctuation
      {{"B", "Ａ"}, "B Ａ"},           // fullwidth letter counts as a letter
      {{"日", "Ａ"}, "日Ａ"},          // but lies in the CJK set
      {{"日", "ｦ"}, "日 ｦ"},          // halfwidth katakana U+FF66 is outside the set
      {{"한국어", "문장"}, "한국어 문장"},  // Hangul is not CJK here
      {{"、", "abc"}, "、abc"},
      {{"", "a", "", "b"}, "a b"},     // empty words add nothing, not even a space
      {{"", ""}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto ws = words(c.words);
    EXPECT_EQ(join_ocr_words(ws), c.expected) << c.expected;
  }
}

TEST(OcrTextTest, CjkSetBoundsAndLetters) {
  struct Case {
    char32_t c;
    bool cjk;
    bool cjk_letter;
  };
  // The values sit on both sides of the range edges, so a bound that is off by one shows up. Being
  // in the set does not make a letter: U+3000 is a space, and U+FAFF has no character assigned.
  const Case cases[] = {
      {0x2E7F, false, false}, {0x2E80, true, false},  {0x2FDF, true, false},  {0x2FE0, false, false},
      {0x3000, true, false},  {0x3005, true, true},   {0x3041, true, true},   {0x30FF, true, true},
      {0x3400, true, true},   {0x4DBF, true, true},   {0x4E00, true, true},   {0x9FFF, true, true},
      {0xF900, true, true},   {0xFAFF, true, false},  {0xFF21, true, true},   {0xFF08, true, false},
      {0xFF65, true, false},  {0xFF66, false, false}, {0x20000, true, true},  {0x3134F, true, false},
      {0x31350, false, false}, {0xAC00, false, false}, {U'a', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_cjk_char(c.c), c.cjk) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_cjk_letter(c.c), c.cjk_letter) << std::hex << static_cast<unsigned>(c.c);
  }
  EXPECT_TRUE(has_cjk_letter(RecognizedWord{"ABC日"}));
  EXPECT_FALSE(has_cjk_letter(RecognizedWord{"ABC（"}));
}

TEST(OcrTextTest, CountsLettersAgainstNonWhitespaceAndReadsBadBytesAsReplacement) {
  // The letters are a, b, c and 日; the digit and the exclamation mark raise the other count to 6,
  // and U+3000 is white space.
  auto counts = count_letters("ab c1 \t日\u3000!");
  EXPECT_EQ(counts.letters, 4u);
  EXPECT_EQ(counts.non_whitespace, 6u);
  // The literal is split because b is a hex digit and would otherwise be taken into the escape.
  EXPECT_EQ(decode_utf8("a\xFF" "b"), std::u32string(U"a\uFFFDb"));
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
