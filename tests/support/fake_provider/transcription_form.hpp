#pragma once
// The speech-to-text side of the fake AI provider: the OpenAI-compatible transcription endpoints
// (multipart/form-data with "file" and "model", answered with {"text": ...}) and a strict reader of
// such a form, so that a test sees each field exactly as it was sent.

#include <map>
#include <optional>
#include <string>

#include "support/fake_server/fake_server.hpp"

namespace tolvek::test {

namespace provider_paths {
inline constexpr const char* groq_transcriptions = "/openai/v1/audio/transcriptions";
inline constexpr const char* openai_transcriptions = "/v1/audio/transcriptions";
inline constexpr const char* openrouter_transcriptions = "/api/v1/audio/transcriptions";
}  // namespace provider_paths

struct FormPart {
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty when the part names none
  std::string value;
};

// The parts of a multipart/form-data body by name, or none when the request is not such a form
// (no boundary in its Content-Type, a part without a name, a name given twice, no closing delimiter).
std::optional<std::map<std::string, FormPart>> read_form(const RecordedRequest& request);

// What a provider answers a form that reads and holds "file" and "model": {"text": text}; anything
// else gets a 400 error answer in the provider's shape.
ScriptedAnswer transcription_answer(const RecordedRequest& request, const std::string& text);

}  // namespace tolvek::test
