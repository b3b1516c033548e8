/*
 * Races a transcription request against a coroutine that polls the stop flag, while the calling
 * thread blocks for the outcome. Whichever finishes first decides the result.
 */
#include "voice/pipeline/stoppable_transcription.hpp"

#include <chrono>

#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "runtime/timer.hpp"
#include "voice/pipeline/transcription_codes.hpp"

namespace tolvek::voice {
namespace {

constexpr std::chrono::milliseconds kStopPoll{100};

boost::asio::awaitable<void> stop_watcher(SpeechStopFlag stop) {
  for (;;) {
    if (stop->load()) co_return;
    co_await runtime::sleep_for(kStopPoll);
  }
}

boost::asio::awaitable<Result<std::string>> request_or_stop(TranscriptionRequest request, SpeechStopFlag stop) {
  // The watcher takes its own share of the flag, so the flag lives as long as the race does. Index
  // 1 below means that the watcher finished first.
  auto winner = co_await runtime::select(std::move(request), stop_watcher(std::move(stop)));
  if (winner.index() == 1) co_return fail(std::string(kCloudTranscriptionStopped));
  co_return std::move(std::get<0>(winner));
}

}  // namespace

Result<std::string> cloud_transcription_worker_main(runtime::Executor executor, TranscriptionRequest request,
                                                    const SpeechStopFlag& stop) {
  return TRY(runtime::spawn_on(std::move(executor), request_or_stop(std::move(request), stop)).blocking_join());
}

}  // namespace tolvek::voice
