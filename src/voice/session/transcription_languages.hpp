#pragma once
// The languages the transcription service can be asked for, by their two-letter codes.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvek::voice {

// Every accepted code, in alphabetical order (98 of them).
std::span<const std::string_view> transcription_languages();

// A copy of the code when it is one of them (compared exactly, case included), else nothing.
std::optional<std::string> find_transcription_language(std::string_view code);

}  // namespace tolvek::voice
