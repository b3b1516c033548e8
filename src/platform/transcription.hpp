#pragma once
// The platform's transcription of one speech segment of a running Listen session: the WAV file as
// base64 in a JSON body, posted under the session, checked against the session's owner and answered
// with the transcript's text within 25 seconds.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::chrono::seconds kTranscriptionTimeLimit{25};
inline constexpr std::string_view kProviderTimeout = "PROVIDER_TIMEOUT";

// POSTs {"audio", "language"?} to "sessions/<session id>/transcribe" and answers the reply's "text"
// unchanged. "PROVIDER_TIMEOUT" when no decoded reply came within `limit` (the whole operation,
// context and body included), "ACCOUNT_CHANGED" when another account is signed in (nothing is sent),
// "INVALID_PLATFORM_RESPONSE" for a reply that is not a transcript, else the platform's code.
boost::asio::awaitable<Result<std::string>> transcribe_segment(
    desktop::App& app, const base::Uuid& session_id, const base::Uuid& owner, std::string audio_base64,
    std::optional<std::string> language, std::chrono::steady_clock::duration limit = kTranscriptionTimeLimit);

}  // namespace tolvek::platform
