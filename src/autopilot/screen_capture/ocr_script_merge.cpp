/*
 * Combines two readings of one image by deciding word by word which to keep, then builds new lines
 * from the positions of the kept words. Secondary words are judged first, against the primary
 * words with CJK letters; the other primary words are then kept where no chosen secondary word
 * covers them. The survivors of each source line form a fragment, fragments are gathered into
 * groups, and sorting the groups gives the reading order. Both readings must use the same pixel
 * coordinates.
 */
#include "autopilot/screen_capture/ocr_script_merge.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "autopilot/screen_capture/ocr_text.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

// Lower bound for a divisor: a box of zero width or height then gives an overlap of 0 instead of a
// division by zero.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Serves both as the kept part of one source line and as an output line being assembled. The box
// is the union of the words' boxes and must grow with them, since joining looks only at the box.
struct LineGroup {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  std::vector<RecognizedWord> words;
};

// A plain < is not a valid sort order once a NaN is among the values; strong_order ranks NaNs too,
// so the sorts below stay well defined.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

// Marks, per word of a reading, whether it is kept.
using Marks = std::vector<std::vector<bool>>;

// The marks have the same shape as the reading, so one line and word index serves both.
Marks marks_for(const OcrReading& reading) {
  Marks marks;
  for (const auto& line : reading) marks.emplace_back(line.words.size(), false);
  return marks;
}

void add_fragments(const OcrReading& reading, const Marks& kept, std::vector<LineGroup>& fragments) {
  for (std::size_t l = 0; l < reading.size(); ++l) {
    LineGroup fragment;
    bool any = false;
    for (std::size_t w = 0; w < reading[l].words.size(); ++w) {
      if (!kept[l][w]) continue;
      const RecognizedWord& word = reading[l].words[w];
      if (!any) {
        fragment.left = word.left;
        fragment.top = word.top;
        fragment.right = word.right;
        fragment.bottom = word.bottom;
      } else {
        fragment.left = std::fmin(fragment.left, word.left);
        fragment.top = std::fmin(fragment.top, word.top);
        fragment.right = std::fmax(fragment.right, word.right);
        fragment.bottom = std::fmax(fragment.bottom, word.bottom);
      }
      fragment.words.push_back(word);
      any = true;
    }
    if (any) fragments.push_back(std::move(fragment));
  }
}

// For heights 20 and 10 the two must share at least 5 pixels vertically and lie at most 60 apart.
// The gap is negative when they overlap horizontally, which passes.
bool joins(const LineGroup& fragment, const LineGroup& group) {
  const double fragment_height = fragment.bottom - fragment.top;
  const double group_height = group.bottom - group.top;
  const double vertical =
      std::max(0.0, std::min(fragment.bottom, group.bottom) - std::max(fragment.top, group.top));
  const double gap = std::max(fragment.left - group.right, group.left - fragment.right);
  return vertical >= 0.5 * std::min(fragment_height, group_height) &&
         gap <= 3.0 * std::max(fragment_height, group_height);
}

}  // namespace

// Dividing by the smaller side makes a short word inside a long one count as fully covered. Spans
// 0 to 100 and 70 to 110 share 30 of the narrower 40, which is 0.75 and enough horizontally.
bool words_overlap(const RecognizedWord& a, const RecognizedWord& b) {
  const double a_width = a.right - a.left, b_width = b.right - b.left;
  const double a_height = a.bottom - a.top, b_height = b.bottom - b.top;
  const double horizontal = std::max(0.0, std::min(a.right, b.right) - std::max(a.left, b.left)) /
                            std::max(std::min(a_width, b_width), kEpsilon);
  const double vertical = std::max(0.0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top)) /
                          std::max(std::min(a_height, b_height), kEpsilon);
  return horizontal > 0.3 && vertical > 0.5;
}

std::vector<WordRef> filter_overlapping_ocr_words(const OcrReading& primary,
                                                  std::span<const RecognizedWord> kept_secondary) {
  std::vector<WordRef> kept;
  for (std::size_t l = 0; l < primary.size(); ++l) {
    for (std::size_t w = 0; w < primary[l].words.size(); ++w) {
      const RecognizedWord& word = primary[l].words[w];
      // Words with CJK letters are decided by their replaced mark in the merge, so listing them
      // here could bring back one that was replaced.
      if (has_cjk_letter(word)) continue;
      const bool covered = std::any_of(kept_secondary.begin(), kept_secondary.end(),
                                       [&](const RecognizedWord& s) { return words_overlap(word, s); });
      if (!covered) kept.push_back({l, w});
    }
  }
  return kept;
}

OcrReading merge_script_passes(const OcrReading& primary, const OcrReading& secondary) {
  // P: the primary words with a CJK letter, each with its letter count and replaced mark.
  struct CjkWord {
    WordRef ref;
    std::size_t letters = 0;
    bool replaced = false;
  };
  std::vector<CjkWord> cjk;
  for (std::size_t l = 0; l < primary.size(); ++l) {
    for (std::size_t w = 0; w < primary[l].words.size(); ++w) {
      const std::size_t letters = count_cjk_letters(primary[l].words[w].text);
      if (letters > 0) cjk.push_back({{l, w}, letters, false});
    }
  }
  auto word_of = [&](const WordRef& r) -> const RecognizedWord& { return primary[r.line].words[r.word]; };

  // S: the secondary words kept.
  Marks kept_secondary = marks_for(secondary);
  std::vector<RecognizedWord> kept_secondary_words;
  std::vector<std::size_t> overlapping;
  for (std::size_t l = 0; l < secondary.size(); ++l) {
    for (std::size_t w = 0; w < secondary[l].words.size(); ++w) {
      const RecognizedWord& word = secondary[l].words[w];
      overlapping.clear();
      std::size_t letters = 0;
      for (std::size_t i = 0; i < cjk.size(); ++i) {
        if (words_overlap(word_of(cjk[i].ref), word)) {
          overlapping.push_back(i);
          letters += cjk[i].letters;
        }
      }
      // Letters are summed over all the words underneath: two words of one CJK letter each are
      // enough to reject the secondary word, while a single letter is taken for a misreading and
      // gives way. A primary word with two or more CJK letters therefore cannot be replaced.
      if (letters >= 2) continue;
      // Marking has to wait until the secondary word is accepted; otherwise a rejected one would
      // remove primary words and leave a hole.
      for (std::size_t i : overlapping) cjk[i].replaced = true;
      kept_secondary[l][w] = true;
      kept_secondary_words.push_back(word);
    }
  }

  // U and Q: the primary words kept.
  Marks kept_primary = marks_for(primary);
  for (const auto& c : cjk) {
    if (!c.replaced) kept_primary[c.ref.line][c.ref.word] = true;
  }
  // This needs the finished list of kept secondary words, so it cannot move into the loop above.
  for (const WordRef& r : filter_overlapping_ocr_words(primary, kept_secondary_words)) {
    kept_primary[r.line][r.word] = true;
  }

  std::vector<LineGroup> fragments;
  // Fragments are placed in this order, so the primary lines set up the first groups and the
  // secondary ones are then fitted to them.
  add_fragments(primary, kept_primary, fragments);
  add_fragments(secondary, kept_secondary, fragments);

  std::vector<LineGroup> groups;
  for (auto& fragment : fragments) {
    // The first group that fits takes the fragment, even if a later one lies closer. Groups are
    // not joined with each other afterwards.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const LineGroup& g) { return joins(fragment, g); });
    if (it == groups.end()) {
      groups.push_back(std::move(fragment));
      continue;
    }
    // The grown box is what later fragments are tested against, so a line can extend step by step
    // across gaps too wide for its first fragment.
    it->left = std::fmin(it->left, fragment.left);
    it->top = std::fmin(it->top, fragment.top);
    it->right = std::fmax(it->right, fragment.right);
    it->bottom = std::fmax(it->bottom, fragment.bottom);
    for (auto& word : fragment.words) it->words.push_back(std::move(word));
  }

  // Lines run from top to bottom, and only those with an identical top are ordered from left to
  // right.
  std::stable_sort(groups.begin(), groups.end(), [](const LineGroup& a, const LineGroup& b) {
    if (total_less(a.top, b.top)) return true;
    if (total_less(b.top, a.top)) return false;
    return total_less(a.left, b.left);
  });
  OcrReading merged;
  for (auto& group : groups) {
    // Words were appended fragment by fragment, so the two readings are interleaved by position
    // only here. The text must be joined after this sort and before the words are moved out.
    std::stable_sort(group.words.begin(), group.words.end(),
                     [](const RecognizedWord& a, const RecognizedWord& b) { return total_less(a.left, b.left); });
    RecognizedLine line;
    line.text = join_ocr_words(group.words);
    line.words = std::move(group.words);
    merged.push_back(std::move(line));
  }
  return merged;
}

}  // namespace tolvek::autopilot::screen_capture
