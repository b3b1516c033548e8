#pragma once
// Listen at the program's end: the running session is taken out of the store, its capture stopped
// here and its end confirmed in the background, every speech pipeline is told to stop, and the
// calling thread waits a bounded time for the speech worker threads and for the end confirmation,
// so that the program neither exits in the middle of a capture nor hangs on a worker that does not
// stop. Blocking: run it on the thread that ends the program, never on the runtime's workers.

#include <chrono>
#include <future>
#include <optional>

#include "voice/session/voice_store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kWorkersStillActive = "Speech workers were still active at exit";

struct SpeechExitLimits {
  // For the speech worker threads, from the moment the stop flags are set.
  std::chrono::milliseconds workers{5000};
  // For the end confirmation, from the moment the session was taken out of the store.
  std::chrono::milliseconds end_confirmation{2000};
};

void shutdown_speech_workers(desktop::App& app, SpeechExitLimits limits = {});

// Takes the running session out of the store from a plain thread (it waits for the state lock).
std::optional<RunningListenSession> take_running_session_blocking(desktop::App& app, VoiceStore& store);

// Waits for the end confirmation at most `limit` less the time since `started`; with nothing left it
// only looks whether it has ended. Its outcome and a time-out are both ignored.
void wait_end_confirmation(std::chrono::steady_clock::time_point started, std::chrono::milliseconds limit,
                           const std::shared_future<void>& ended);

}  // namespace tolvek::voice
