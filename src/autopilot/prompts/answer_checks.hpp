#pragma once
// Checks on what a model returned before it is accepted: whether the prose of a capture answer is
// in the authoritative output language, and whether a finalised answer kept the structure of the
// one sent for finalisation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uscript.h>

#include "records/capture_batch.hpp"
#include "records/prose_finalisation.hpp"

namespace tolvek::autopilot {

// The writing scripts of a language (ISO 639-3 code), in script-code order; Common and Inherited are
// never among them. Empty for a language the tables do not know.
std::vector<UScriptCode> scripts_of_language(std::string_view iso639_3);

// A letter: ASCII A-Z / a-z, or from U+00AA on a character with the Alphabetic property.
bool is_prose_letter(char32_t c);

// A finding ("generated prose is <language> but the authoritative output language is <wording>")
// when the batch's prose is confidently in another language; none otherwise.
std::optional<std::string> check_answer_language(std::string_view output_language,
                                                 const records::ModelCaptureBatch& batch);

// True when the returned payload may replace the prose of the sent one.
bool finalised_structure_matches(const records::HumanizerCapturePayload& sent,
                                 const records::HumanizerCapturePayload& returned);

}  // namespace tolvek::autopilot
