/*
 * Turns one recorded WAV segment into text through the platform and gives the speech pipeline a
 * callable that does so. A request goes out with the session's language unless the process-wide
 * flag has switched languages off, and a refused body gets one more try without it. What still
 * fails is reduced to a code, judged by whether the session is stopping or has lost its lease, and
 * a retryable failure may wait before it is returned. The sending of the segment again after that
 * is left to the caller.
 */
#include "voice/session/transcription.hpp"

#include <atomic>

#include "base/base64.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"
#include "voice/session/cloud_transcription.hpp"
#include "voice/pipeline/transcription_codes.hpp"

namespace tolvek::voice {
namespace {

// Once a request without the language succeeded where one with it was refused, no request of this
// process sends the language again; a late reader only sends one more request with it.
std::atomic<bool> language_disabled{false};

}  // namespace

// Relaxed order is enough because no other data is published through the flag.
bool transcription_language_disabled() { return language_disabled.load(std::memory_order_relaxed); }
void reset_transcription_language_for_testing() { language_disabled.store(false, std::memory_order_relaxed); }

boost::asio::awaitable<Result<std::string>> transcribe_with_retry(std::shared_ptr<const TranscriptionContext> context,
                                                                  base::Bytes wav) {
  // Encoded once and kept, since each request consumes its own copy and the second try needs the
  // same audio again.
  const std::string audio = base::base64_encode(wav);
  std::optional<std::string> language;
  if (!transcription_language_disabled()) language = context->language;
  // Arguments are named, never temporaries inside a co_await: g++ 12 destroys those twice.
  std::string first_audio = audio;
  std::optional<std::string> first_language = language;
  auto result = co_await platform::transcribe_segment(*context->app, context->session_id, context->owner,
                                                      std::move(first_audio), std::move(first_language));
  // Only a refused body that carried a language earns the second try; a network error, or a
  // refusal when no language was sent, goes straight to classification.
  if (!result && result.error() == kInvalidBody && language) {
    std::string second_audio = audio;
    std::optional<std::string> no_language;
    // This overwrites the first result, so if both tries fail it is the second error that is
    // classified below.
    result = co_await platform::transcribe_segment(*context->app, context->session_id, context->owner,
                                                   std::move(second_audio), std::move(no_language));
    // Only a success shows that the language was the cause. If the second try fails too, the flag
    // stays false and the next segment starts with the language again.
    if (result) language_disabled.store(true, std::memory_order_relaxed);
  }
  if (result) co_return result;
  std::shared_ptr<ListenSharedState> state;
  if (context->session_state) state = co_await context->session_state();
  // Both flags are read after the request has ended, so a stop or a lost lease during the upload
  // counts in the classification.
  const bool lease_lost = state && state->lease_lost.borrow();
  const bool stopping = context->stopping && context->stopping->borrow();
  NormalizedTranscriptionError normalized = normalize_transcription_error(result.error(), stopping, lease_lost);
  // A retryable failure gives the session a moment to win its lease back before the decoder retries;
  // without a running session it goes back at once.
  if (normalized.recoverable && state && context->stopping)
    co_await transcription_recovery_wait(*state, normalized.code, *context->stopping);
  // The code is the one found before the wait: even if the lease came back meanwhile, this call
  // still fails and the caller has to retry.
  co_return fail(std::move(normalized.code));
}

Transcriber make_transcriber(std::shared_ptr<const TranscriptionContext> context) {
  // Each call copies the shared pointer into its own coroutine, so a request under way keeps the
  // context alive even after the transcriber is gone.
  return std::make_shared<const std::function<TranscriptionRequest(base::Bytes)>>(
      [context = std::move(context)](base::Bytes wav) { return transcribe_with_retry(context, std::move(wav)); });
}

boost::asio::awaitable<Status> run_speech_pipeline(std::shared_ptr<const TranscriptionContext> context,
                                                   std::string model_path, CaptureSource capture,
                                                   runtime::Sender<SpeechPipelineEvent> session_events,
                                                   std::shared_ptr<SpeechProgress> progress,
                                                   runtime::WatchReceiver<bool> stop_signal,
                                                   std::uint32_t sample_rate) {
  // Dereferenced without a check, so the context's app, null by default, must be set before the
  // pipeline starts.
  desktop::App& app = *context->app;
  SpeechPipelineInputs inputs{.transcriber = make_transcriber(context),
                              .model_path = std::move(model_path),
                              .capture = std::move(capture),
                              .session_events = std::move(session_events),
                              .progress = std::move(progress),
                              .stop_signal = std::move(stop_signal),
                              .sample_rate = sample_rate,
                              .workers = app.workers().executor(),
                              .blocking = app.blocking().executor(),
                              .load_detector = {}};
  Status outcome = co_await run_speech_pipeline_with(std::move(inputs));
  co_return outcome;
}

}  // namespace tolvek::voice
