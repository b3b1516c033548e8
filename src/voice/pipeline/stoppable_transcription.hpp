#pragma once
// One cloud transcription request run from the decoder thread: the request runs on the runtime
// while the thread waits, and the pipeline's stop flag abandons it within about 100 ms.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "runtime/runtime.hpp"
#include "voice/pipeline/speech_workers.hpp"

namespace tolvek::voice {

// The pending transcription of one WAV file: the text, or an error code.
using TranscriptionRequest = boost::asio::awaitable<Result<std::string>>;
// Shared by the pipeline and its decoder thread; called once per attempt with a fresh copy of the file.
using Transcriber = std::shared_ptr<const std::function<TranscriptionRequest(base::Bytes wav)>>;

// The request's outcome, or "CLOUD_TRANSCRIPTION_STOPPED" once `stop` is seen set (it is looked at
// before the request starts and then every 100 ms); the abandoned request is destroyed at once.
// Blocks the calling thread, which must not be a worker of `executor`'s pool.
Result<std::string> cloud_transcription_worker_main(runtime::Executor executor, TranscriptionRequest request,
                                                    const SpeechStopFlag& stop);

}  // namespace tolvek::voice
