#include "autopilot/screen_capture/ocr_second_pass.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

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

double area(const Box& b) { return std::max(0.0, b.right - b.left) * std::max(0.0, b.bottom - b.top); }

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

// The other-script stage: the merged reading, or none to go on with the alternative stage.
std::optional<OcrReading> read_other_script(OcrBackend& platform, const OcrReading& first,
                                            const std::string& current, const OcrImage& bitmap) {
  const bool latin_in_cjk = tag_is_chinese_or_japanese(current);
  if (first.empty()) return std::nullopt;
  if (latin_in_cjk && !has_ascii_alphanumeric(first)) return std::nullopt;

  auto available = platform.available_recognizer_languages();
  if (!available) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kOtherScriptLogPrefix) + available.error());
    return std::nullopt;
  }
  const auto user = read_user_profile_languages(platform);
  const auto index = choose_ocr_reread_language(*available, current, user);
  if (!index) return std::nullopt;
  auto engine = platform.create_engine_for_language((*available)[*index]);
  if (!engine) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kOtherScriptLogPrefix) + engine.error());
    return std::nullopt;
  }
  auto second = recognize_ocr_lines(**engine, bitmap);
  if (!second) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kOtherScriptLogPrefix) + second.error());
    return std::nullopt;
  }
  if (latin_in_cjk) return merge_script_passes(first, *second);
  if (lines_have_cjk_letter(*second)) return merge_script_passes(*second, first);
  return std::nullopt;
}

}  // namespace

bool lines_have_cjk_letter(const OcrReading& reading) {
  for (const auto& line : reading) {
    if (std::any_of(line.words.begin(), line.words.end(), [](const RecognizedWord& w) { return has_cjk_letter(w); })) {
      return true;
    }
  }
  return false;
}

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
    if (best != nullptr && text_is_confidently_language(best->text, alternative_tag)) {
      line.text = best->text;
      line.words = best->words;
    }
  }
}

Result<OcrReading> recognize_with_second_pass(OcrBackend& platform, OcrEngine& engine, const OcrImage& bitmap) {
  auto first = TRY(recognize_ocr_lines(engine, bitmap));
  auto current = TRY(engine.recognizer_language_tag());

  if (auto merged = read_other_script(platform, first, current, bitmap)) return std::move(*merged);

  if (!needs_alternative_languages(first, current)) return first;
  auto available = platform.available_recognizer_languages();
  if (!available) {
    TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kListAlternativesLogPrefix) + available.error());
    return first;
  }
  const auto user = read_user_profile_languages(platform);
  for (std::size_t index : rank_alternative_ocr_languages(*available, current, user)) {
    const std::string& tag = (*available)[index];
    auto candidate = platform.create_engine_for_language(tag);
    if (!candidate) {
      TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kReReadLogPrefix) + tag + ": " + candidate.error());
      continue;
    }
    auto reading = recognize_ocr_lines(**candidate, bitmap);
    if (!reading) {
      TOLVEK_LOG_DIAGNOSTIC("{}", std::string(kReReadLogPrefix) + tag + ": " + reading.error());
      continue;
    }
    replace_lines_from_alternative(first, current, *reading, tag);
  }
  return first;
}

}  // namespace tolvek::autopilot::screen_capture
