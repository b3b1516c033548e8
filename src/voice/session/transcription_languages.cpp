/*
 * Keeps the fixed table of transcription language codes and looks codes up in it by binary search.
 */
#include "voice/session/transcription_languages.hpp"

#include <algorithm>
#include <array>

namespace tolvek::voice {
namespace {

// A new code must go in at its sorted place and the size 98 must grow with it. A size too large
// leaves empty entries at the end, which the sort check rejects.
constexpr std::array<std::string_view, 98> kLanguages = {
    "af", "am", "ar", "as", "az", "ba", "be", "bg", "bn", "bo", "br", "bs", "ca", "cs", "cy", "da", "de",
    "el", "en", "es", "et", "eu", "fa", "fi", "fo", "fr", "gl", "gu", "ha", "he", "hi", "hr", "ht", "hu",
    "hy", "id", "is", "it", "ja", "jv", "ka", "kk", "km", "kn", "ko", "la", "lb", "ln", "lo", "lt", "lv",
    "mg", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "ne", "nl", "nn", "no", "oc", "pa", "pl", "ps",
    "pt", "ro", "ru", "sa", "sd", "si", "sk", "sl", "sn", "so", "sq", "sr", "su", "sv", "sw", "ta", "te",
    "tg", "th", "tk", "tl", "tr", "tt", "uk", "ur", "uz", "vi", "yi", "yo", "zh"};
static_assert(std::ranges::is_sorted(kLanguages));

}  // namespace

std::span<const std::string_view> transcription_languages() { return kLanguages; }

std::optional<std::string> find_transcription_language(std::string_view code) {
  // The whole string must match: "en" is found, "EN" and "en-US" are not.
  if (!std::ranges::binary_search(kLanguages, code)) return std::nullopt;
  return std::string(code);
}

}  // namespace tolvek::voice
