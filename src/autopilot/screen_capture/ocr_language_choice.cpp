/*
 * Compares language tags by their primary subtag to decide which installed languages should read a
 * capture besides the current one. One path picks a single language for the other script, by the
 * current engine's language; the other first tests whether the lines already read look like the
 * engine's language, then ranks the alternatives. Results are indices into the caller's list of
 * available languages, so that list must stay unchanged while they are in use.
 */
#include "autopilot/screen_capture/ocr_language_choice.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "autopilot/screen_capture/ocr_text.hpp"
#include "os/ocr/iso639.hpp"
#include "os/ocr/language_detector.hpp"

namespace tolvek::autopilot::screen_capture {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool primary_is(std::string_view tag, std::string_view subtag) {
  return equal_ignoring_ascii_case(primary_subtag(tag), subtag);
}

bool is_chinese_or_japanese(std::string_view tag) { return primary_is(tag, "zh") || primary_is(tag, "ja"); }

// The first available language with the user language's primary subtag that is not the current one.
std::optional<std::size_t> first_matching(const std::vector<std::string>& available, std::string_view current,
                                          std::string_view wanted) {
  for (std::size_t i = 0; i < available.size(); ++i) {
    if (language_tag_matches_primary(available[i], wanted) && !language_tags_equal(available[i], current)) return i;
  }
  return std::nullopt;
}

// The end moves forward after each character that is not whitespace, so inner spaces stay: " en US
// " gives "en US". An ill-formed byte decodes to a negative value and counts as text. The result
// is a view into the argument, which must outlive it.
std::string_view trim_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::size_t begin = 0, end = 0;
  bool seen = false;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && is_whitespace(static_cast<char32_t>(c))) continue;
    if (!seen) begin = static_cast<std::size_t>(start);
    seen = true;
    end = static_cast<std::size_t>(i);
  }
  if (!seen) return {};
  return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> read_user_profile_languages(OcrBackend& platform) {
  std::vector<std::string> languages;
  for (const auto& entry : platform.user_languages()) {
    std::string_view trimmed = trim_whitespace(entry);
    if (!trimmed.empty()) languages.emplace_back(trimmed);
  }
  return languages;
}

// Without a separator the search gives npos, and substr then takes the whole tag. "zh-Hant_TW"
// gives "zh". The view points into the tag, so the tag must outlive it.
std::string_view primary_subtag(std::string_view tag) { return tag.substr(0, tag.find_first_of("-_")); }

bool language_tag_matches_primary(std::string_view a, std::string_view b) {
  return equal_ignoring_ascii_case(primary_subtag(a), primary_subtag(b));
}

bool language_tags_equal(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

std::optional<std::size_t> choose_ocr_reread_language(const std::vector<std::string>& available,
                                                      std::string_view current,
                                                      const std::vector<std::string>& user_languages) {
  if (is_chinese_or_japanese(current)) {
    // English is tried even when the user's list does not contain it.
    if (auto english = first_matching(available, current, "en")) return english;
    for (const auto& user : user_languages) {
      // Chinese, Japanese and Korean entries are passed over because this reading is meant for
      // another script. An English entry cannot match here either, since the search above has
      // already failed for it.
      if (is_chinese_or_japanese(user) || primary_is(user, "ko")) continue;
      if (auto hit = first_matching(available, current, user)) return hit;
    }
    return std::nullopt;
  }
  for (const auto& user : user_languages) {
    if (!is_chinese_or_japanese(user)) continue;
    // The user's order decides between Chinese and Japanese: with "fr", "ja-JP", "zh-CN" in the
    // list, an installed Japanese language is tried before a Chinese one.
    if (auto hit = first_matching(available, current, user)) return hit;
  }
  return std::nullopt;
}

std::optional<std::string> iso639_3_for_tag(std::string_view tag) {
  const std::string_view subtag = primary_subtag(tag);
  // The length selects the standard: two letters are looked up as ISO 639-1, three are checked as
  // an ISO 639-3 code and passed on as written. A subtag of another length has no code.
  if (subtag.size() == 2) {
    if (auto code = os::ocr::iso639_3_from_iso639_1(subtag)) return std::string(*code);
    return std::nullopt;
  }
  if (subtag.size() == 3 && os::ocr::is_iso639_3_code(subtag)) return std::string(subtag);
  return std::nullopt;
}

namespace {

// Codes the detector may give for a language that a tag names by its macrolanguage or alias.
std::string canonical_language(std::string code) {
  if (code == "cmn") return "zho";
  if (code == "pes") return "fas";
  if (code == "nob") return "nor";
  return code;
}

}  // namespace

bool text_is_confidently_language(std::string_view text, std::string_view tag) {
  auto expected = iso639_3_for_tag(tag);
  // No code for the tag, like no detected language below, counts as not confident, which makes the
  // line check ask for alternatives.
  if (!expected) return false;
  auto detected = os::ocr::detect_text_language(text);
  if (!detected) return false;
  return detected->confidence > 0.9 &&
         canonical_language(detected->iso639_3) == canonical_language(std::move(*expected));
}

bool needs_alternative_languages(const OcrReading& reading, std::string_view tag) {
  for (const auto& line : reading) {
    const LetterCounts counts = count_letters(line.text);
    if (counts.letters < 20) continue;
    // A line of numbers or symbols says little about its language. With 30 non-whitespace
    // characters the limit is 25.5, so 25 letters are skipped and 26 are tested.
    if (static_cast<double>(counts.letters) < 0.85 * static_cast<double>(counts.non_whitespace)) continue;
    if (!text_is_confidently_language(line.text, tag)) return true;
  }
  return false;
}

// Candidates equal in both respects compare as neither before the other, and the stable sort then
// leaves them in the order of the available list.
bool compare_ocr_language_candidates(const OcrLanguageCandidate& a, const OcrLanguageCandidate& b) {
  if (a.place != b.place) return a.place < b.place;
  return a.english && !b.english;
}

std::vector<std::size_t> rank_alternative_ocr_languages(const std::vector<std::string>& available,
                                                        std::string_view current,
                                                        const std::vector<std::string>& user_languages) {
  std::vector<OcrLanguageCandidate> candidates;
  std::size_t matching = 0;
  for (std::size_t i = 0; i < available.size(); ++i) {
    if (language_tags_equal(available[i], current)) continue;
    // The starting place is one past the last user language, so a candidate without a match sorts
    // behind those that have one.
    OcrLanguageCandidate candidate{i, user_languages.size(), primary_is(available[i], "en")};
    for (std::size_t p = 0; p < user_languages.size(); ++p) {
      if (language_tag_matches_primary(user_languages[p], available[i])) {
        candidate.place = p;
        ++matching;
        // Stopping at the first match keeps the best place and counts each candidate once, even if
        // the user lists both "en-US" and "en-GB".
        break;
      }
    }
    candidates.push_back(candidate);
  }
  std::stable_sort(candidates.begin(), candidates.end(), compare_ocr_language_candidates);
  // Matches are at the front after sorting, so the cut does not remove one. Of five candidates,
  // three matches leave three, while one match or none leaves two; a single candidate stays as it
  // is.
  if (candidates.size() >= 2) candidates.resize(std::min(candidates.size(), std::max<std::size_t>(matching, 2)));
  std::vector<std::size_t> indices;
  for (const auto& c : candidates) indices.push_back(c.index);
  return indices;
}

}  // namespace tolvek::autopilot::screen_capture
