/*
 * Ends a running Listen session from a plain thread at program exit. The session is moved out of
 * the store under its state lock, then stopped, its capture destroyed and its end confirmation
 * started outside that lock. Two bounded waits follow, first for the workers, then for the
 * confirmation.
 */
#include "voice/session/speech_exit.hpp"

#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/speech_workers.hpp"

namespace tolvek::voice {
namespace {

boost::asio::awaitable<std::optional<RunningListenSession>> take_running(VoiceStore& store) {
  auto taking = store.state.with_locked([](VoiceState& s) {
    std::optional<RunningListenSession> taken = std::move(s.running);
    // Moving from an optional leaves it engaged, so without the reset the store would still show a
    // running session.
    s.running.reset();
    return taken;
  });
  co_return co_await std::move(taking);
}

}  // namespace

std::optional<RunningListenSession> take_running_session_blocking(desktop::App& app, VoiceStore& store) {
  auto taken = runtime::spawn_on(app.workers().executor(), take_running(store)).blocking_join();
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

void wait_end_confirmation(std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit,
                           const std::shared_future<void>& ended) {
  // With no session taken the future has no shared state, and waiting on it would be undefined.
  if (!ended.valid()) return;
  const auto spent = std::chrono::steady_clock::now() - started;
  // The worker wait counts against this limit: with 2000 ms, 1500 ms spent leaves 500 ms, and 3000
  // ms spent leaves zero.
  const auto left = spent < limit ? limit - spent : std::chrono::steady_clock::duration::zero();
  (void)ended.wait_for(left);
}

void shutdown_speech_workers(desktop::App& app, SpeechExitLimits limits) {
  auto store = app.managed<VoiceStore>();
  std::shared_future<void> ended;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  if (store) {
    // Bumped before the take, so that a voice_start still racing this generation gives up.
    store->bump_stop_generation();
    std::optional<RunningListenSession> taken = take_running_session_blocking(app, *store);
    started = std::chrono::steady_clock::now();
    if (taken) {
      raise_listen_stop(*taken);
      // Released right here: for system audio this waits until the capture thread has ended.
      std::optional<SpeechPipelineInput> capture = take_listen_workers(*taken->capture_slot);
      capture.reset();
      ended = start_end_confirmation(app, *store, std::move(*taken), false);
    }
  }
  stop_all_speech_workers();
  if (!wait_for_speech_workers(limits.workers)) TOLVEK_LOG_DIAGNOSTIC(kWorkersStillActive);
  wait_end_confirmation(started, limits.end_confirmation, ended);
}

}  // namespace tolvek::voice
