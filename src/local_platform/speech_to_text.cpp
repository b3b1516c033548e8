/*
 * Turns a WAV segment into text by one HTTP request to the configured AI provider.
 * speech_to_text_target first settles the path, model and key, and a SpeechToText built from that
 * target keeps them with its own runtime and client. transcribe builds the multipart form, runs
 * exchange on that runtime while the caller waits, and reads "text" from the JSON answer. Failures
 * on the way become a status and code for the backend's reply, and provider messages are shortened
 * for the console.
 */
#include "local_platform/speech_to_text.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/random.hpp"
#include "http/program_clients.hpp"
#include "local_platform/error_codes.hpp"
#include "platform/platform.hpp"
#include "providers/provider_hosts.hpp"
#include "runtime/task.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
using records::AiProvider;

// Model ids go into a form field: letters, digits and the few marks providers use, nothing that
// could end the field or the header around it.
bool plain_model_id(std::string_view model) {
  // An empty id is refused too, so a model configured as "" is an error and does not fall back to
  // the default.
  if (model.empty() || model.size() > 128) return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    // The cast is needed because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':' || c == '/';
  });
}

// A target made by speech_to_text_target names groq, openai or openrouter, so the empty origin is
// not reached from there. The last return covers a value outside the enum.
std::string origin_of(AiProvider provider) {
  const providers::ProviderHosts hosts = providers::provider_hosts();
  switch (provider) {
    case AiProvider::groq: return hosts.groq;
    case AiProvider::openai: return hosts.openai;
    case AiProvider::openrouter: return hosts.openrouter;
    case AiProvider::gemini: return hosts.gemini;
    case AiProvider::alibaba: return {};
  }
  return {};
}

// Looks at the first 4096 bytes without regard to case, which bounds the copy. "Unsupported
// Language" matches; the word further on in a long body does not.
bool mentions_language(std::string_view body) {
  std::string lower(body.substr(0, 4096));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("language") != std::string::npos;
}

// The provider's own message, for the console: short, and never the key.
std::string provider_message(std::string_view body, const std::string& key) {
  std::string message;
  boost::system::error_code ec;
  bj::value parsed = bj::parse(body, ec);
  const bj::value* text = nullptr;
  // Two shapes are understood: {"error":{"message":"bad"}} and {"error":"bad"} both give "bad".
  // Anything else, including a body that is not JSON, falls back to its first 300 bytes.
  if (!ec) text = parsed.is_object() ? parsed.as_object().if_contains("error") : nullptr;
  if (text && text->is_object()) text = text->as_object().if_contains("message");
  message = text && text->is_string() ? std::string(text->as_string()) : std::string(body.substr(0, 300));
  if (message.size() > 300) message.resize(300);
  for (std::size_t at; !key.empty() && (at = message.find(key)) != std::string::npos;) message.replace(at, key.size(), "[key]");
  // Line breaks become spaces so that a message stays on one console line.
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  return message;
}

// Held by a shared_ptr that exchange takes by value, so the client and request live as long as the
// coroutine, across its suspensions.
struct Call {
  http::Client client;
  http::Request request;
  bool language_sent = false;
};

// With status 0, body holds the transport's error message and error tells its kind. With a real
// status, body is the provider's answer and error carries no meaning.
struct Answer {
  std::uint16_t status = 0;  // 0: no answer
  http::ErrorKind error = http::ErrorKind::other;
  std::string body;
};

boost::asio::awaitable<Answer> exchange(std::shared_ptr<Call> call) {
  // The request is moved out, so a Call serves for one exchange.
  http::Request request = std::move(call->request);
  auto sent = co_await call->client.send(std::move(request));
  if (!sent) co_return Answer{0, sent.error().kind, sent.error().message};
  http::Response response = std::move(*sent);
  auto body = co_await response.read_all(kSpeechToTextAnswerCap);
  // A body that fails to arrive counts as no answer, even though a status had come: the status is
  // dropped and transcribe takes the path for status 0.
  if (!body) co_return Answer{0, body.error().kind, body.error().message};
  co_return Answer{response.status(), http::ErrorKind::other, std::move(*body)};
}

}  // namespace

// An empty optional means transcription is not available, while an error means the configuration
// is wrong. A named model replaces the default: groq alone gives "whisper-large-v3-turbo", and
// with a transcription model set it gives that one.
Result<std::optional<SpeechToTextTarget>> speech_to_text_target(const std::optional<AiProviderConfig>& config) {
  if (!config) return std::optional<SpeechToTextTarget>{};
  SpeechToTextTarget target;
  target.provider = config->provider;
  target.api_key = config->api_key;
  switch (config->provider) {
    case AiProvider::groq:
      target.path = "/openai/v1/audio/transcriptions";
      target.model = "whisper-large-v3-turbo";
      break;
    case AiProvider::openai:
      target.path = "/v1/audio/transcriptions";
      target.model = "whisper-1";
      break;
    case AiProvider::openrouter:
      // No model of its own to default to: only a named one is asked for.
      if (!config->transcription_model) return std::optional<SpeechToTextTarget>{};
      target.path = "/api/v1/audio/transcriptions";
      break;
    case AiProvider::gemini:
    // Returns before the model check, so a malformed transcription model is no error for these
    // providers.
    case AiProvider::alibaba: return std::optional<SpeechToTextTarget>{};
  }
  if (config->transcription_model) target.model = *config->transcription_model;
  // Checked after the override, so the id that goes into the form is the one examined.
  if (!plain_model_id(target.model))
    return fail("the transcription model \"" + target.model + "\" is not a model id (letters, digits, - _ . : /)");
  return std::optional<SpeechToTextTarget>(std::move(target));
}

std::string speech_to_text_form(const std::string& boundary, const std::string& wav, const std::string& model,
                                const std::optional<std::string>& language) {
  std::string form;
  // The extra 512 bytes leave room for the text parts around the audio, to spare a second copy of
  // a large buffer; a longer form still grows as needed.
  form.reserve(wav.size() + 512);
  // The blank line ends the part's headers. With boundary "b", the model part reads "--b", the
  // disposition line, an empty line, then the id, with CRLF after each.
  auto field = [&](std::string_view name, std::string_view value) {
    form += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, name);
    form += value;
    form += "\r\n";
  };
  field("model", model);
  field("response_format", "json");
  if (language) field("language", *language);
  form += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"segment.wav\"\r\n"
                      "Content-Type: audio/wav\r\n\r\n",
                      boundary);
  form += wav;
  // The CRLF in front belongs to the delimiter and not to the audio, so the WAV bytes arrive
  // unchanged. The two dashes at the end mark the last part.
  form += fmt::format("\r\n--{}--\r\n", boundary);
  return form;
}

SpeechToTextFailure provider_failure(std::uint16_t status, std::string_view body, bool language_sent) {
  if (status == 401 || status == 403) return {502, "PROVIDER_AUTH_ERROR"};
  if (status == 429) return {429, "PROVIDER_RATE_LIMITED"};
  if (status == 408 || status == 504) return {504, std::string(platform::kProviderTimeout)};
  // language_sent matters because the caller can retry without a language only if there was one. A
  // 400 saying "unsupported language" gives 400 when a language was sent and 502 when not.
  if ((status == 400 || status == 422) && language_sent && mentions_language(body)) return {400, std::string(kInvalidBody)};
  return {502, std::string(kProviderError)};
}

SpeechToText::SpeechToText(std::optional<SpeechToTextTarget> target, std::string ca_file, Console& console,
                           std::chrono::milliseconds limit)
    : target_(std::move(target)), console_(console), limit_(limit) {
  // Without a target there is no runtime and no client, and transcribe answers 503 at once.
  if (!target_) return;
  // A runtime of its own: the server thread waits on it, and it must outlive that server.
  runtime_ = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{1, 1, "tolvek-stt", "tolvek-stt-io"});
  // Built on the runtime's executor, so the runtime has to exist first. client_ is declared after
  // runtime_ and is therefore destroyed before it.
  client_.emplace(http::build_analysis_client(runtime_->worker_executor(), std::move(ca_file)));
}

SpeechToText::~SpeechToText() = default;

Expected<std::string, SpeechToTextFailure> SpeechToText::transcribe(const std::string& wav,
                                                                    const std::optional<std::string>& language) {
  if (!target_ || !client_) {
    console_.line(fmt::format("Transcription: {} (Listen needs TOLVEK_LOCAL_AI_PROVIDER groq or openai, or openrouter "
                              "with TOLVEK_LOCAL_AI_TRANSCRIPTION_MODEL, and its key)",
                              kTranscriptionNotConfigured));
    return std::unexpected(SpeechToTextFailure{503, std::string(kTranscriptionNotConfigured)});
  }
  std::string boundary;
  // A boundary found inside the audio would end the file part early, so a new one is drawn until
  // the WAV does not contain it.
  do {
    auto random = base::random_alnum(32);
    if (!random) return std::unexpected(SpeechToTextFailure{503, std::string(kServiceUnavailable)});
    boundary = "tolvek-" + *random;
  } while (wav.find(boundary) != std::string::npos);

  auto call = std::make_shared<Call>(Call{*client_, {}, language.has_value()});
  call->request.method = "POST";
  call->request.url = origin_of(target_->provider) + target_->path;
  call->request.headers = {{"Authorization", "Bearer " + target_->api_key},
                           {"Content-Type", "multipart/form-data; boundary=" + boundary},
                           {"Accept", "application/json"}};
  call->request.body = speech_to_text_form(boundary, wav, target_->model, language);
  call->request.timeout = limit_;

  const std::string provider(records::ai_provider_as_str(target_->provider));
  auto done = runtime::block_on(*runtime_, exchange(call));
  // No result from the runtime is reported as the backend's own 503 and not as a provider error.
  if (!done) {
    console_.line(fmt::format("Transcription by {}: {}", provider, kServiceUnavailable));
    return std::unexpected(SpeechToTextFailure{503, std::string(kServiceUnavailable)});
  }
  const Answer& answer = *done;
  // The transport's message passes through provider_message like a provider's body. A timeout
  // becomes 504, other causes 502.
  if (answer.status == 0) {
    const bool timed_out = answer.error == http::ErrorKind::timeout;
    console_.line(fmt::format("Transcription by {} failed before an answer: {}", provider,
                              provider_message(answer.body, target_->api_key)));
    if (timed_out) return std::unexpected(SpeechToTextFailure{504, std::string(platform::kProviderTimeout)});
    return std::unexpected(SpeechToTextFailure{502, std::string(kProviderError)});
  }
  // Redirects count as failures here too: a 302 reaches provider_failure and comes out as 502.
  if (answer.status < 200 || answer.status > 299) {
    SpeechToTextFailure failure = provider_failure(answer.status, answer.body, language.has_value());
    console_.line(fmt::format("Transcription by {} answered HTTP {} ({}): {}", provider, answer.status, failure.code,
                              provider_message(answer.body, target_->api_key)));
    return std::unexpected(std::move(failure));
  }
  boost::system::error_code ec;
  bj::value parsed = bj::parse(answer.body, ec);
  const bj::value* text = ec || !parsed.is_object() ? nullptr : parsed.as_object().if_contains("text");
  // A success status is not enough: "text" must be present and a string, otherwise the caller gets
  // 502. An empty string passes and is returned as an empty transcript.
  if (!text || !text->is_string()) {
    console_.line(fmt::format("Transcription by {}: the answer holds no text", provider));
    return std::unexpected(SpeechToTextFailure{502, std::string(kProviderError)});
  }
  return std::string(text->as_string());
}

}  // namespace tolvek::local_platform
