/*
 * Merges two readings of one picture, a primary one that may hold CJK text and a secondary one in
 * another script, and checks which words survive and how they form lines. Words compete where
 * their boxes overlap; the survivors are grouped into rows by height and gap, then ordered by
 * position. The tests build readings from plain boxes, and mostly compare the merged line texts.
 * The overlap test and the filter are also checked alone, because the merge rests on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_script_merge.hpp"
#include "autopilot/screen_capture/ocr_text.hpp"
#include "ocr_reading_texts.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

using test::texts;

// The four numbers are edges, not a position with a size: left, top, right, bottom, with rows
// counted downwards.
RecognizedWord word(std::string text, double left, double top, double right, double bottom) {
  return RecognizedWord{std::move(text), left, top, right, bottom};
}

RecognizedLine line(std::vector<RecognizedWord> ws) {
  RecognizedLine l;
  // The text has to be joined before the words are moved away in the next step.
  l.text = join_ocr_words(ws);
  l.words = std::move(ws);
  return l;
}

TEST(OcrScriptMergeTest, OverlapNeedsMoreThanThresholdsRelativeToTheSmallerWord) {
  struct Case {
    RecognizedWord a, b;
    bool overlap;
  };
  // The shared length is divided by the smaller word's length, and both directions must exceed
  // their threshold. From 7 to 10 is 3 of 10, exactly 0.3 and not enough; from 6.9 it is 0.31. The
  // word inside the long one shares 5 of its own 5, though that is just 5 of the other's 100.
  const Case cases[] = {
      {word("a", 0, 0, 10, 10), word("b", 10, 0, 20, 10), false},   // touching edges
      {word("a", 0, 0, 10, 10), word("b", 7, 0, 17, 10), false},    // horizontal ratio exactly 0.3
      {word("a", 0, 0, 10, 10), word("b", 6.9, 0, 16.9, 10), true}, // just above 0.3
      {word("a", 0, 0, 10, 10), word("b", 0, 5, 10, 15), false},    // vertical ratio exactly 0.5
      {word("a", 0, 0, 10, 10), word("b", 0, 4.9, 10, 14.9), true},
      {word("long", 0, 0, 100, 10), word("in", 40, 2, 45, 8), true}, // short word inside a long one
      {word("a", 0, 0, 0, 0), word("b", 0, 0, 0, 0), false},         // empty boxes: ratios 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words_overlap(c.a, c.b), c.overlap) << c.a.left << "," << c.b.left << "," << c.b.top;
    // Swapping the words must not change the answer.
    EXPECT_EQ(words_overlap(c.b, c.a), c.overlap);
  }
}

TEST(OcrScriptMergeTest, ChoosesWordsByTheCjkLettersUnderEachSecondaryWord) {
  struct Case {
    const char* name;
    OcrReading primary, secondary;
    std::vector<std::string> expected;
  };
  // CJK letters are counted over all primary words beneath a secondary word: one letter loses to
  // it, two keep their place and drop it. In the "Hi" case with "AB", 日 and AB both start at 0 and
  // keep their append order, which puts AB before 本.
  const Case cases[] = {
      {"one CJK letter under the secondary word: the secondary word wins",
       {line({word("口", 0, 0, 20, 20)})},
       {line({word("O", 0, 0, 20, 20)})},
       {"O"}},
      {"two CJK letters together: the primary words stay",
       {line({word("日", 0, 0, 20, 20), word("本", 20, 0, 40, 20)})},
       {line({word("Hi", 0, 0, 40, 20)})},
       {"日本"}},
      {"a primary word without CJK letters under a kept secondary word is dropped",
       {line({word("ABC", 0, 0, 40, 20)})},
       {line({word("XYZ", 0, 0, 40, 20)})},
       {"XYZ"}},
      {"a primary word without CJK letters that nothing covers stays",
       {line({word("ABC", 0, 0, 40, 20)})},
       {line({word("XYZ", 0, 100, 40, 120)})},
       {"ABC", "XYZ"}},
      {"a dropped secondary word does not hide a primary Latin word under it",
       {line({word("日", 0, 0, 20, 20), word("本", 20, 0, 40, 20), word("AB", 0, 0, 40, 20)})},
       {line({word("Hi", 0, 0, 40, 20)})},
       {"日 AB 本"}},
      {"a secondary word on the same row joins the primary line, ordered by left edge",
       {line({word("日本", 0, 0, 40, 20)})},
       {line({word("100", 50, 0, 80, 20)})},
       {"日本 100"}},
      {"an empty secondary reading still rebuilds lines: one row, top to bottom",
       {line({word("下", 0, 100, 20, 120)}), line({word("右", 60, 0, 80, 20)}), line({word("左", 0, 0, 20, 20)})},
       {},
       {"左右", "下"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(merge_script_passes(c.primary, c.secondary)), c.expected) << c.name;
  }
}

TEST(OcrScriptMergeTest, SeveralSecondaryWordsMayReplaceOnePrimaryWord) {
  OcrReading primary{line({word("口", 0, 0, 40, 20)})};
  // Each secondary word is judged by itself and finds one CJK letter under it, so both are kept
  // and 口 goes.
  OcrReading secondary{line({word("a", 0, 0, 20, 20), word("b", 20, 0, 40, 20)})};
  auto merged = merge_script_passes(primary, secondary);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].text, "a b");
}

// Unlike the overlap test, these limits include the exact value. Rows 10 to 30 share 10 of 20 with
// the first fragment, and a gap of 80 - 20 = 60 is three times the height of 20; both still join.
TEST(OcrScriptMergeTest, GroupingThresholdsAreInclusive) {
  struct Case {
    const char* name;
    RecognizedWord second;
    std::size_t lines;
  };
  // The first fragment is 0..20 high at x 0..20; the second is compared with it.
  const Case cases[] = {
      {"vertical overlap exactly half the smaller height joins", word("b", 30, 10, 50, 30), 1},
      {"vertical overlap below half does not", word("b", 30, 10.5, 50, 30.5), 2},
      {"gap of exactly three times the larger height joins", word("b", 80, 0, 100, 20), 1},
      {"a larger gap does not", word("b", 80.5, 0, 100.5, 20), 2},
  };
  for (const auto& c : cases) {
    OcrReading primary{line({word("日", 0, 0, 20, 20)}), line({c.second})};
    EXPECT_EQ(merge_script_passes(primary, {}).size(), c.lines) << c.name;
  }
}

TEST(OcrScriptMergeTest, OrdersGroupsByTopThenLeftAndKeepsAppendOrderOnEqualLefts) {
  OcrReading primary{line({word("c", 200, 0, 220, 20)}), line({word("a", 0, 0, 20, 20)})};
  // Far apart, so two groups with equal tops: ordered by their left edges.
  auto merged = merge_script_passes(primary, {});
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"a", "c"}));

  // The rows 5 to 20 lie wholly within 0 to 20, so both words form one group; with equal lefts,
  // the order in which they were added decides.
  OcrReading same_left{line({word("x", 0, 0, 20, 20)}), line({word("y", 0, 5, 20, 20)})};
  merged = merge_script_passes(same_left, {});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].text, "x y");
}

TEST(OcrScriptMergeTest, FilterKeepsPrimaryNonCjkWordsThatNoKeptWordCovers) {
  OcrReading primary{line({word("日", 0, 0, 20, 20), word("AB", 30, 0, 60, 20), word("CD", 100, 0, 130, 20)})};
  std::vector<RecognizedWord> kept{word("ab", 30, 0, 60, 20)};
  auto refs = filter_overlapping_ocr_words(primary, kept);
  EXPECT_EQ(refs, (std::vector<WordRef>{{0, 2}}));
}

TEST(OcrScriptMergeTest, BoxesIgnoreNotANumberWhereAnotherValueExists) {
  OcrReading primary{line({word("日", NAN, 0, 20, 20), word("本", 20, 0, 40, 20)})};
  auto merged = merge_script_passes(primary, {});
  ASSERT_EQ(merged.size(), 1u);
  // A word whose left edge is not a number must neither vanish nor break the row apart.
  EXPECT_EQ(merged[0].words.size(), 2u);
}

}  // namespace
}  // namespace tolvek::autopilot::screen_capture
