/*
 * Turns a raw transcript into plain text, or into nothing when no usable speech is left. Bracketed
 * non-speech tags are replaced by spaces first, then the text is split into words and joined again
 * with single spaces. The result is rejected if it has no letter or digit, or if it ends in a
 * repeated phrase. The words are views into the untagged string, which therefore has to outlive
 * them.
 */
#include "voice/pipeline/transcript_cleaning.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::voice {
namespace {

constexpr char32_t kNote = U'\u266A';
// Compared with lower-cased, trimmed text, so entries must be lower case and without outer spaces.
constexpr std::array<std::string_view, 8> kNonSpeechTags = {
    "music", "noise", "silence", "laughs", "laughter", "applause", "blank_audio", "\u043C\u0443\u0437\u044B\u043A\u0430"};
// Longest repeated phrase looked for, in words; with four repeats it takes 48 words to detect one
// of that length.
constexpr std::size_t kLongestLoop = 12;
constexpr std::size_t kLoopRepeats = 4;

std::optional<char32_t> closing_of(char32_t c) {
  switch (c) {
    case U'(': return U')';
    case U'[': return U']';
    case U'*': return U'*';
    case kNote: return kNote;
    default: return std::nullopt;
  }
}

bool is_non_speech_tag(std::string_view inner, char32_t opening) {
  const std::string tag = base::to_lower(base::trim_white_space(inner));
  // An empty pair counts as a tag only between notes; "()" and "**" stay in the text.
  if (tag.empty()) return opening == kNote;
  return std::ranges::find(kNonSpeechTags, tag) != kNonSpeechTags.end();
}

// The byte offset just after the first `closing` at or after `from`, and where it starts.
std::optional<std::pair<std::size_t, std::size_t>> find_closing(std::string_view text, std::size_t from,
                                                                char32_t closing) {
  for (std::size_t pos = from; pos < text.size();) {
    const std::size_t at = pos;
    // The first value is where the closing character starts, the second the offset just after it.
    if (base::next_scalar_lossy(text, pos) == closing) return std::pair{at, pos};
  }
  return std::nullopt;
}

std::string without_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = base::next_scalar_lossy(text, pos);
    if (const auto closing = closing_of(c)) {
      if (const auto found = find_closing(text, pos, *closing);
          found && is_non_speech_tag(text.substr(pos, found->first - pos), c)) {
        // The space keeps neighbours apart: "yes[noise]no" becomes two words, not one.
        out += ' ';
        pos = found->second;
        continue;
      }
    }
    // Without a matching tag only this one character is copied and the scan goes on behind it, so
    // in "(well [noise] yes)" the inner tag is still removed.
    out.append(text.substr(at, pos - at));
  }
  return out;
}

// Splits at White_Space and joins the words with single spaces.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const bool space = base::is_white_space(base::next_scalar_lossy(text, pos));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool has_alphanumeric(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (base::is_alphanumeric(base::next_scalar_lossy(text, pos))) return true;
  return false;
}

// The word without its leading and trailing characters that are neither letters nor digits.
std::string_view alphanumeric_core(std::string_view word) {
  // These start values leave first above last when no letter or digit is found, which gives the
  // empty view. Characters between the outermost letters or digits stay, so "(don't)" gives
  // "don't".
  std::size_t first = word.size(), last = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t at = pos;
    if (base::is_alphanumeric(base::next_scalar_lossy(word, pos))) {
      first = std::min(first, at);
      last = pos;
    }
  }
  return first < last ? word.substr(first, last - first) : std::string_view{};
}

bool ends_in_a_loop(const std::vector<std::string_view>& words) {
  std::vector<std::string> keys;
  // Case and outer punctuation are dropped, so "Bye, bye. BYE! bye" gives four equal keys. Words
  // made only of punctuation are skipped and cannot break up a loop.
  for (std::string_view word : words)
    if (const auto core = alphanumeric_core(word); !core.empty()) keys.push_back(base::to_lower(core));
  for (std::size_t n = 1; n <= kLongestLoop && n * kLoopRepeats <= keys.size(); ++n) {
    const std::size_t begin = keys.size() - n * kLoopRepeats;
    bool loop = true;
    // Comparing each key with the one n places earlier proves that all four blocks are equal. For
    // "thank you" said four times there are 8 keys: n = 1 fails on the last four, while n = 2
    // starts at 0 and matches throughout.
    for (std::size_t i = begin + n; i < keys.size() && loop; ++i) loop = keys[i] == keys[i - n];
    if (loop) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> clean_transcript(std::string_view text) {
  const std::string untagged = without_tags(text);
  const auto words = split_words(untagged);
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  if (joined.empty() || !has_alphanumeric(joined)) return std::nullopt;
  // A loop at the end discards the whole transcript, including any normal words before it.
  if (ends_in_a_loop(words)) return std::nullopt;
  return joined;
}

}  // namespace tolvek::voice
