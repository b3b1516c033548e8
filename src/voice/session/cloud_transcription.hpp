#pragma once
// What a failed cloud transcription does for its session before the decoder thread sees a
// retryable error: it marks the lease lost (a lease error, or a network error while the lease is
// lost already) or wakes the heartbeat task (a network error), then waits up to 10 s for a renewed
// lease, the lease coming back, or the session stopping. The wait never turns the error into text.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string_view>

#include "runtime/watch.hpp"
#include "voice/session/listen_shared_state.hpp"

namespace tolvek::voice {

inline constexpr std::chrono::seconds kTranscriptionRecoveryLimit{10};

boost::asio::awaitable<void> transcription_recovery_wait(ListenSharedState& state, std::string_view code,
                                                         runtime::WatchReceiver<bool> stop);

}  // namespace tolvek::voice
