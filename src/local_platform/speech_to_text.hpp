#pragma once
// The local backend's transcription of Listen's speech segments: the configured AI provider's
// speech-to-text endpoint in the OpenAI-compatible form (POST <api>/audio/transcriptions, a
// multipart form with the WAV file, the model, "response_format" json and the language when one is
// given; the answer's "text"). Groq and OpenAI offer it with a default model each; OpenRouter only
// with a model named in TOLVEK_LOCAL_AI_TRANSCRIPTION_MODEL ("transcriptionModel"); Google AI and
// Alibaba Cloud not at all, so Listen there answers "LOCAL_TRANSCRIPTION_NOT_CONFIGURED".
//
// A transcription blocks its caller (the backend's server thread, which answers one request at a
// time) for at most kSpeechToTextLimit, below the 25 s Tolvek waits for a transcript.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "http/client.hpp"
#include "local_platform/ai_provider.hpp"
#include "local_platform/console.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::local_platform {

inline constexpr std::chrono::seconds kSpeechToTextLimit{20};
// The largest answer read from the provider.
inline constexpr std::size_t kSpeechToTextAnswerCap = 1024 * 1024;

// Where and with what the configured provider transcribes.
struct SpeechToTextTarget {
  records::AiProvider provider = records::AiProvider::openai;
  std::string path;   // below the provider's origin, e.g. "/openai/v1/audio/transcriptions"
  std::string model;  // the speech-to-text model
  std::string api_key;
};

// None when no provider is configured or the provider offers no speech-to-text endpoint; an error
// for a transcription model that is not a plain model id.
Result<std::optional<SpeechToTextTarget>> speech_to_text_target(const std::optional<AiProviderConfig>& config);

// The multipart form of one request, its parts in the order model, response_format, language (only
// when given), file. `boundary` must not occur in the WAV bytes.
std::string speech_to_text_form(const std::string& boundary, const std::string& wav, const std::string& model,
                                const std::optional<std::string>& language);

// A refused transcription: the HTTP status and the platform code the backend answers with.
struct SpeechToTextFailure {
  std::uint16_t status = 502;
  std::string code;
  bool operator==(const SpeechToTextFailure&) const = default;
};

// What a provider's error answer becomes: 401/403 "PROVIDER_AUTH_ERROR", 429 "PROVIDER_RATE_LIMITED",
// 408/504 "PROVIDER_TIMEOUT", a 400/422 about the language (when one was sent) "INVALID_BODY" so that
// Tolvek tries once more without it, anything else "PROVIDER_ERROR".
SpeechToTextFailure provider_failure(std::uint16_t status, std::string_view body, bool language_sent);

class SpeechToText {
 public:
  // `ca_file`: a PEM file trusted for the provider's origin besides the system's authorities.
  SpeechToText(std::optional<SpeechToTextTarget> target, std::string ca_file, Console& console,
               std::chrono::milliseconds limit = kSpeechToTextLimit);
  ~SpeechToText();
  SpeechToText(const SpeechToText&) = delete;
  SpeechToText& operator=(const SpeechToText&) = delete;

  bool configured() const { return target_.has_value(); }
  // The transcript's text, or the failure to answer with. Blocks the calling thread, which must not
  // be one of this object's runtime; safe from several threads.
  Expected<std::string, SpeechToTextFailure> transcribe(const std::string& wav, const std::optional<std::string>& language);

 private:
  std::optional<SpeechToTextTarget> target_;
  Console& console_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::optional<http::Client> client_;
};

}  // namespace tolvek::local_platform
