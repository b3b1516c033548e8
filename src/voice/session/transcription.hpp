#pragma once
// Cloud transcription under a running Listen session: the context a session shares with its
// speech pipeline, the transcription of one WAV file with the language fallback and the
// classification of its errors, and the pipeline's entry point that turns the context into the
// pipeline's transcriber.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "runtime/watch.hpp"
#include "voice/session/listen_shared_state.hpp"
#include "voice/pipeline/speech_pipeline.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

struct TranscriptionContext {
  desktop::App* app = nullptr;
  base::Uuid session_id;
  base::Uuid owner;  // the account that opened the session
  std::optional<std::string> language;
  // The session's stop flag: true once Listen stops or fails.
  std::optional<runtime::WatchReceiver<bool>> stopping;
  // The running session's shared state when a session with this id runs and is open on the
  // platform (none otherwise, and when not set).
  std::function<boost::asio::awaitable<std::shared_ptr<ListenSharedState>>()> session_state;
};

// Sends the WAV file with the session's language; a refused body with a language is sent once more
// without one, and when that succeeds no later request of the process carries a language. Errors are
// classified with `normalize_transcription_error`: while the session stops, network and lease
// failures become "LISTEN_FINISHING".
boost::asio::awaitable<Result<std::string>> transcribe_with_retry(std::shared_ptr<const TranscriptionContext> context,
                                                                  base::Bytes wav);

// The shared callable over `transcribe_with_retry` for one session.
Transcriber make_transcriber(std::shared_ptr<const TranscriptionContext> context);

// Whether requests leave the language out now (set once a request without it succeeded).
bool transcription_language_disabled();
void reset_transcription_language_for_testing();

// The pipeline task of a session: the transcriber made from the context, then
// `run_speech_pipeline_with` on the application's runtime.
boost::asio::awaitable<Status> run_speech_pipeline(std::shared_ptr<const TranscriptionContext> context,
                                                   std::string model_path, CaptureSource capture,
                                                   runtime::Sender<SpeechPipelineEvent> session_events,
                                                   std::shared_ptr<SpeechProgress> progress,
                                                   runtime::WatchReceiver<bool> stop_signal, std::uint32_t sample_rate);

}  // namespace tolvek::voice
