#pragma once
// The requests of a running Listen session to the platform's session API: the lease requests
// (creation, heartbeat, end), the upload of transcript events and the transcription of a segment.
// Each one takes the platform request lock (so that a session's traffic and the other lock-taking
// platform work run one at a time), checks that the signed-in account still owns the session,
// POSTs its JSON object, reads the answer under the 16 MiB cap and decodes it strictly as the record
// it expects ("INVALID_PLATFORM_RESPONSE" otherwise). The time limits count from the call, so a
// wait for the lock counts against them.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/listen_session.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/watch.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

class PlatformStore;

inline constexpr std::chrono::seconds kVoiceRequestLimit{10};

// The platform request lock, or none at once when the caller already holds it.
boost::asio::awaitable<std::optional<runtime::SemaphoreGuard>> acquire_platform_request_lock(PlatformStore& store,
                                                                                             bool lock_held);

// A lease request (session creation, control action, heartbeat): the decoded lease, or an error
// code; "NETWORK_UNAVAILABLE" once `limit` has passed, whatever step was running.
boost::asio::awaitable<Result<records::Lease>> send_platform_voice_request(
    desktop::App& app, std::string path, boost::json::object body, base::Uuid owner, bool platform_lock_held,
    std::chrono::steady_clock::duration limit = kVoiceRequestLimit);

// One attempt of an events upload, raced against the next change of `stop` (or its sender going
// away): the Ack, none when the stop came first (nothing more is sent, the lock is freed), or an
// error code; "NETWORK_UNAVAILABLE" once `limit` has passed.
boost::asio::awaitable<Result<std::optional<records::Ack>>> send_session_events_request(
    desktop::App& app, std::string path, boost::json::object body, base::Uuid owner, runtime::WatchReceiver<bool> stop,
    std::chrono::steady_clock::duration limit = kVoiceRequestLimit);

// A transcription request: the transcript, an error code, or none when `limit` passed first.
boost::asio::awaitable<Result<std::optional<records::Transcript>>> send_transcribe_request(
    desktop::App& app, std::string path, boost::json::object body, base::Uuid owner,
    std::chrono::steady_clock::duration limit);

}  // namespace tolvek::platform
