#pragma once
// What the transcription service writes for sounds that are not speech ("[Music]", "(laughs)",
// "♪ ♪") is taken out of a transcript, and a transcript that is empty, holds no letter or digit, or
// ends in the same few words over and over (a known failure of speech recognisers on noise) is no
// transcript at all.

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::voice {

// The cleaned text with single spaces between words, or nothing when no transcript is left.
std::optional<std::string> clean_transcript(std::string_view text);

}  // namespace tolvek::voice
