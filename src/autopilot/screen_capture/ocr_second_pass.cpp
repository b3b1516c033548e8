/*
 * Reads a capture once with the given engine, then tries to improve that reading by running
 * engines for other installed languages over the same bitmap. recognize_with_second_pass drives
 * two stages: read_other_script looks for text in the other script and may hand back a merged
 * reading, a kept reading or both; read_alternatives then swaps single lines for better ones,
 * matched by how far their boxes overlap. State passes through arguments and results alone, and
 * the second stage takes over what the first one kept, so their order matters.
 */
#include "autopilot/screen_capture/ocr_second_pass.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "autopilot/screen_capture/ocr_language_choice.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "autopilot/screen_capture/ocr_script_merge.hpp"
#include "autopilot/screen_capture/ocr_text.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The line must have at least one word, since front() on an empty vector is undefined;
// replace_lines_from_alternative skips lines without words before calling this.
Box word_union(const RecognizedLine& line) {
  Box box{line.words.front().left, line.words.front().top, line.words.front().right, line.words.front().bottom};
  for (const auto& w : line.words) {
    box.left = std::fmin(box.left, w.left);
    box.top = std::fmin(box.top, w.top);
    box.right = std::fmax(box.right, w.right);
    box.bottom = std::fmax(box.bottom, w.bottom);
  }
  return box;
}

// Each side is clamped at zero by itself, otherwise a box inverted in both directions would
// multiply two negative sides into a positive area.
double area(const Box& b) { return std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top); }

// Two boxes of 100 by 20, one shifted right by 20, share 80 × 20 = 1600 of 2000 + 2000 - 1600 =
// 2400, a ratio of about 0.67. Boxes without area give 0 instead of a division by zero.
double intersection_over_union(const Box& a, const Box& b) {
  const double intersection = std::max(0.0, std::min(a.right, b.right) - std::max(a.left, b.left)) *
                              std::max(0.0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  const double united = area(a) + area(b) - intersection;
  return united > 0 ? intersection / united : 0.0;
}

bool has_ascii_alphanumeric(const OcrReading& reading) {
  for (const auto& line : reading) {
    for (const auto& word : line.words) {
      if (std::any_of(word.text.begin(), word.text.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
          })) {
        return true;
      }
    }
  }
  return false;
}

bool tag_is_chinese_or_japanese(std::string_view tag) {
  return language_tag_matches_primary(tag, "zh") || language_tag_matches_primary(tag, "ja");
}

// A further reading made in the other-script stage, kept so that the alternative stage does not
// read the same language again.
struct KeptReading {
  std::string tag;
  OcrReading reading;
};

struct OtherScriptOutcome {
  std::optional<OcrReading> merged;
  std::optional<KeptReading> kept;
};

// Only the lines of a Chinese or Japanese reading that hold CJK text: what it made of another
// script elsewhere on the screen is no reading of it.
OcrReading cjk_text_lines(const OcrReading& reading) {
  OcrReading lines;
  for (const auto& line : reading) {
    if (line_holds_cjk_text(line)) lines.push_back(line);
  }
  return lines;
}

// The other-script stage: the merged reading when there is one, and the other script's reading
// when it was made.
OtherScriptOutcome read_other_script(OcrBackend& platform, const OcrReading& first, const std::string& current,
                                     const OcrImage& bitmap) {
  const bool latin_in_cjk = tag_is_chinese_or_japanese(current);
  if (first.empty()) return {};
  if (latin_in_cjk && !has_ascii_alphanumeric(first)) return {};

  auto available = platform.available_recognizer_languages();
  if (!available) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kOtherScriptLogPrefix) + available.error());
    return {};
  }
  const auto user = read_user_profile_languages(platform);
  const auto index = choose_ocr_reread_language(*available, current, user);
  if (!index) return {};
  const std::string& tag = (*available)[*index];
  auto engine = platform.create_engine_for_language(tag);
  if (!engine) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kOtherScriptLogPrefix) + engine.error());
    return {};
  }
  auto second = recognize_ocr_lines(**engine, bitmap);
  if (!second) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kOtherScriptLogPrefix) + second.error());
    return {};
  }
  // The CJK reading is the first argument of the merge here and below. Leaving `kept` empty tells
  // the caller that this merge is final and no alternative stage follows.
  if (latin_in_cjk) return {merge_script_passes(first, *second), std::nullopt};
  OtherScriptOutcome outcome;
  // The CJK lines are copied out before `second` is moved into `kept`, which takes the whole
  // reading. When no line qualifies, `merged` stays empty but the reading is still kept.
  if (const OcrReading cjk = cjk_text_lines(*second); !cjk.empty()) outcome.merged = merge_script_passes(cjk, first);
  outcome.kept = KeptReading{tag, std::move(*second)};
  return outcome;
}

// The alternative stage: lines of the reading that are not confidently in the current language are
// replaced by confident lines of the ranked alternative languages.
void read_alternatives(OcrBackend& platform, OcrReading& reading, const std::string& current, const OcrImage& bitmap,
                       const std::optional<KeptReading>& kept) {
  if (!needs_alternative_languages(reading, current)) return;
  auto available = platform.available_recognizer_languages();
  if (!available) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kListAlternativesLogPrefix) + available.error());
    return;
  }
  const auto user = read_user_profile_languages(platform);
  for (std::size_t index : rank_alternative_ocr_languages(*available, current, user)) {
    const std::string& tag = (*available)[index];
    if (kept && language_tags_equal(kept->tag, tag)) {
      replace_lines_from_alternative(reading, current, kept->reading, tag);
      continue;
    }
    // A language that fails is skipped; lines replaced by earlier languages stay and the next one
    // is still tried.
    auto candidate = platform.create_engine_for_language(tag);
    if (!candidate) {
      TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kReReadLogPrefix) + tag + ": " + candidate.error());
      continue;
    }
    auto alternative = recognize_ocr_lines(**candidate, bitmap);
    if (!alternative) {
      TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kReReadLogPrefix) + tag + ": " + alternative.error());
      continue;
    }
    replace_lines_from_alternative(reading, current, *alternative, tag);
  }
}

}  // namespace

// Changes the text and words of lines but not their number or order; recognize_with_second_pass
// relies on this to put lines back by index. Text and words are copied, so one alternative line
// can serve several lines of the reading.
void replace_lines_from_alternative(OcrReading& reading, std::string_view current_tag,
                                    const OcrReading& alternative, std::string_view alternative_tag) {
  for (auto& line : reading) {
    if (line.words.empty() || text_is_confidently_language(line.text, current_tag)) continue;
    const Box box = word_union(line);
    const RecognizedLine* best = nullptr;
    double best_ratio = 0.5;
    for (const auto& other : alternative) {
      if (other.words.empty()) continue;
      const double ratio = intersection_over_union(box, word_union(other));
      // Later lines win ties.
      if (ratio > 0.5 && ratio >= best_ratio) {
        best = &other;
        best_ratio = ratio;
      }
    }
    // Confidence is tested on the best overlap alone: when that line fails, the runner-up is not
    // tried and the line stays as it was.
    if (best != nullptr && text_is_confidently_language(best->text, alternative_tag)) {
      line.text = best->text;
      line.words = best->words;
    }
  }
}

// A space or any other non-CJK character between two CJK letters breaks the run. Two ideographs
// around two Latin letters still pass, as 2 × 2 >= 4 letters; around three they fail, as 4 < 5.
bool line_holds_cjk_text(const RecognizedLine& line) {
  std::size_t letters = 0, cjk = 0;
  bool side_by_side = false, previous_cjk = false;
  for (char32_t c : decode_utf8(line.text)) {
    const bool is_cjk = is_cjk_letter(c);
    if (is_letter(c)) ++letters;
    if (is_cjk) ++cjk;
    if (is_cjk && previous_cjk) side_by_side = true;
    previous_cjk = is_cjk;
  }
  return cjk >= 2 && (side_by_side || 2 * cjk >= letters);
}

Result<OcrReading> recognize_with_second_pass(OcrBackend& platform, OcrEngine& engine, const OcrImage& bitmap) {
  auto first = TRY(recognize_ocr_lines(engine, bitmap));
  auto current = TRY(engine.recognizer_language_tag());

  auto other = read_other_script(platform, first, current, bitmap);
  if (!other.merged) {
    read_alternatives(platform, first, current, bitmap, other.kept);
    return first;
  }
  if (!other.kept) return std::move(*other.merged);

  // A CJK reading merged into a Latin one: its lines that hold CJK text are settled, the others are
  // still the Latin engine's, which may be reading another of the user's scripts.
  OcrReading& merged = *other.merged;
  std::vector<std::size_t> open_at;
  OcrReading open;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (line_holds_cjk_text(merged[i])) continue;
    open_at.push_back(i);
    // Moving the line out leaves an unspecified value at this index of `merged`, which must not be
    // read until the loop below fills it. With CJK text only at index 1 of four lines, `open_at`
    // becomes 0, 2, 3.
    open.push_back(std::move(merged[i]));
  }
  read_alternatives(platform, open, current, bitmap, other.kept);
  for (std::size_t k = 0; k < open_at.size(); ++k) merged[open_at[k]] = std::move(open[k]);
  return std::move(merged);
}

}  // namespace tolvek::autopilot::screen_capture
