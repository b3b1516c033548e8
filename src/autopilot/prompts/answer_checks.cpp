/*
 * Decides whether a model's prose is in the wrong language through a chain of early exits.
 * check_answer_language collects the prose, counts its letters and asks the detector for a
 * language; when that differs from the expected one, writing scripts settle whether the mismatch
 * is real. Thin or uncertain evidence ends without a finding. The letter count, the dominant
 * script and the script share all rest on is_prose_letter, so they speak of the same characters.
 */
#include "autopilot/prompts/answer_checks.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "autopilot/context_pieces/prompt_pieces.hpp"
#include "autopilot/prompts/output_language.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "os/ocr/iso639.hpp"
#include "os/ocr/language_detector.hpp"

namespace tolvek::autopilot {
namespace {

constexpr std::size_t kMinLetters = 40;
constexpr double kMinConfidence = 0.9;
constexpr double kMinExpectedScriptShare = 0.30;

// Characters shared between scripts, such as digits, punctuation and combining marks, have no
// script of their own here and give none.
std::optional<UScriptCode> script_of(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode code = uscript_getScript(static_cast<UChar32>(c), &status);
  if (U_FAILURE(status) || code == USCRIPT_COMMON || code == USCRIPT_INHERITED || code == USCRIPT_UNKNOWN)
    return std::nullopt;
  return code;
}

// The visitor gets each scalar with its start and end byte offsets, so a caller can copy the
// original bytes even where decoding was lossy.
template <typename Visit>
void for_each_scalar(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = base::next_scalar_lossy(text, pos);
    visit(c, at, pos);
  }
}

// The script most of the prose's letters are written in.
std::optional<UScriptCode> dominant_script(std::string_view text) {
  // Picks the largest count, which need not be a majority: 40 Latin, 35 Cyrillic and 30 Han
  // letters give Latin. On a tie the lower script code wins, because the map is walked in
  // ascending order and only a larger count replaces the best. Text without such letters gives
  // none.
  std::map<UScriptCode, std::size_t> counts;
  for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
    if (!is_prose_letter(c)) return;
    if (auto s = script_of(c)) ++counts[*s];
  });
  std::optional<UScriptCode> best;
  std::size_t best_count = 0;
  for (const auto& [script, count] : counts)
    if (count > best_count) {
      best = script;
      best_count = count;
    }
  return best;
}

// Falls back to the bare code when no name is known, so a finding still names something.
std::string language_display_name(std::string_view iso639_3) {
  if (auto name = language_name_by_iso639_3(iso639_3)) return std::string(*name);
  return std::string(iso639_3);
}

std::string finding(std::string_view detected, std::string_view output_language) {
  std::string text = "generated prose is ";
  text += language_display_name(detected);
  text += " but the authoritative output language is ";
  text += describe_output_language(output_language);
  return text;
}

}  // namespace

bool is_prose_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // U+00AA is the first alphabetic character after ASCII, so lower ones need no property lookup.
  return c >= 0xAA && base::is_alphabetic(c);
}

std::vector<UScriptCode> scripts_of_language(std::string_view iso639_3) {
  const std::optional<std::string_view> two = os::ocr::iso639_1_from_iso639_3(iso639_3);
  // Locale data is keyed by the two-letter code where one exists, so "jpn" is looked up as "ja".
  const std::string locale(two ? *two : iso639_3);
  std::array<UScriptCode, 8> codes{};
  UErrorCode status = U_ZERO_ERROR;
  const int count = uscript_getCode(locale.c_str(), codes.data(), static_cast<int32_t>(codes.size()), &status);
  std::vector<UScriptCode> out;
  // More than eight scripts also count as a failure, since ICU reports a buffer overflow. This
  // return skips the second-script table as well.
  if (U_FAILURE(status)) return out;
  for (int i = 0; i < count; ++i)
    if (codes[i] != USCRIPT_COMMON && codes[i] != USCRIPT_INHERITED && codes[i] != USCRIPT_UNKNOWN &&
        codes[i] != USCRIPT_INVALID_CODE)
      out.push_back(codes[i]);
  // A few languages are commonly written in a second script the locale data does not name.
  static const std::map<std::string_view, UScriptCode> kSecondScript = {
      {"srp", USCRIPT_LATIN}, {"bos", USCRIPT_CYRILLIC}, {"uzb", USCRIPT_CYRILLIC}, {"aze", USCRIPT_CYRILLIC}};
  if (auto it = kSecondScript.find(iso639_3); it != kSecondScript.end()) out.push_back(it->second);
  // unique drops only neighbouring duplicates, so the sort must come first; a second script that
  // ICU already named would otherwise appear twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> check_answer_language(std::string_view output_language,
                                                 const records::ModelCaptureBatch& batch) {
  // 1. The prose, code removed.
  std::string prose = strip_markdown_code(batch.note_title);
  // The line breaks keep the last word of one part from merging with the first word of the next.
  prose += '\n';
  prose += strip_markdown_code(batch.summary);
  // Only title and answer are read, because the prompt asks for questions to stay in their source
  // language.
  for (const records::CaptureTask& task : batch.tasks) {
    prose += '\n';
    prose += strip_markdown_code(task.title);
    prose += '\n';
    prose += strip_markdown_code(task.answer);
  }
  // 2. Enough letters to judge.
  std::size_t letters = 0;
  for_each_scalar(prose, [&](char32_t c, std::size_t, std::size_t) { letters += is_prose_letter(c) ? 1 : 0; });
  // 39 letters give no finding, whatever the language; 40 are judged.
  if (letters < kMinLetters) return std::nullopt;
  // 3. The expected language.
  const std::string_view subtag = primary_subtag(output_language);
  // The lookup needs a two-letter code: "pt-BR" yields "pt" and goes on, while a three-letter
  // subtag such as "fil" ends the check.
  if (base::count_scalars(subtag) != 2) return std::nullopt;
  const std::optional<std::string_view> expected = os::ocr::iso639_3_from_iso639_1(subtag);
  if (!expected) return std::nullopt;
  // 4. The detected language.
  const auto detected = os::ocr::detect_text_language(prose);
  // A confidence of exactly 0.9 is not enough.
  if (!detected || detected->confidence <= kMinConfidence || detected->iso639_3 == *expected) return std::nullopt;
  // 5. Another script altogether.
  const std::optional<UScriptCode> script = dominant_script(prose);
  // An empty script also differs from Latin, so prose without a dominant script is reported too.
  if (script != USCRIPT_LATIN) return finding(detected->iso639_3, output_language);
  // 6. Latin prose: the expected language's scripts.
  std::vector<UScriptCode> expected_scripts = scripts_of_language(*expected);
  // Makes kanji count towards the Japanese share even if the locale data leaves Han out.
  if (*expected == "jpn" && std::find(expected_scripts.begin(), expected_scripts.end(), USCRIPT_HAN) == expected_scripts.end())
    expected_scripts.push_back(USCRIPT_HAN);
  // If the expected language can itself be written in Latin, as with English prose where German
  // was asked for, scripts cannot separate the two and the detector's verdict stands. The same
  // holds when no scripts are known.
  if (expected_scripts.empty() ||
      std::find(expected_scripts.begin(), expected_scripts.end(), USCRIPT_LATIN) != expected_scripts.end())
    return finding(detected->iso639_3, output_language);
  // 7. Share of the letters in the expected scripts.
  std::size_t in_expected = 0;
  for_each_scalar(prose, [&](char32_t c, std::size_t, std::size_t) {
    if (!is_prose_letter(c)) return;
    const auto s = script_of(c);
    if (s && std::find(expected_scripts.begin(), expected_scripts.end(), *s) != expected_scripts.end()) ++in_expected;
  });
  // With Russian expected and 100 letters, 20 Cyrillic ones fall below 30 and give a finding; 40
  // pass on to the second detection.
  if (static_cast<double>(in_expected) < kMinExpectedScriptShare * static_cast<double>(letters))
    return finding(detected->iso639_3, output_language);
  // 8. Judge again without the Latin letters (technical terms in mixed prose).
  std::string without_latin;
  without_latin.reserve(prose.size());
  // Each Latin letter becomes a space rather than vanishing, so the words around a technical term
  // do not run together.
  for_each_scalar(prose, [&](char32_t c, std::size_t at, std::size_t end) {
    if (is_prose_letter(c) && script_of(c) == USCRIPT_LATIN) {
      without_latin += ' ';
    } else {
      without_latin.append(prose, at, end - at);
    }
  });
  const auto again = os::ocr::detect_text_language(without_latin);
  if (!again || again->confidence <= kMinConfidence || again->iso639_3 == *expected) return std::nullopt;
  // Names the language of the first detection; the second one only confirms that the mismatch
  // remains.
  return finding(detected->iso639_3, output_language);
}

bool finalised_structure_matches(const records::HumanizerCapturePayload& sent,
                                 const records::HumanizerCapturePayload& returned) {
  return records::humanizer_payload_matches(sent, returned);
}

}  // namespace tolvek::autopilot
