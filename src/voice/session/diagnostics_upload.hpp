#pragma once
// The upload of Listen session diagnostics: every snapshot file waiting in the account's telemetry
// folder (<application data>/cloud-actions/<account>/telemetry/<session>.json) is sent to the
// platform's "session-telemetry", one request per file, and deleted once the platform has it,
// unless a newer snapshot replaced it meanwhile. Runs never overlap.
//
// The signed-in account is read, and checked against the owner, under the platform request lock;
// the posts go out without it, each within 10 s, so a slow upload never holds a session's
// heartbeat back. A file that is not one JSON value is moved aside and the next one is sent, and the
// folder keeps at most 200 snapshots, none older than 30 days.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "voice/session/session_diagnostics.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::size_t kMaxQueuedSnapshots = 200;
inline constexpr std::chrono::hours kSnapshotMaxAge{24 * 30};
inline constexpr std::chrono::seconds kTelemetryPostLimit{10};
inline constexpr std::string_view kDiagnosticsQueuedLine = "Session diagnostics queued for retry";

// Held by whoever writes a snapshot file, and by the upload while it compares and deletes one.
std::mutex& telemetry_file_lock();

// One run; its error only decides whether kDiagnosticsQueuedLine is printed (the caller's
// upload_session_telemetry does that).
boost::asio::awaitable<Status> upload_telemetry_run(desktop::App& app, std::filesystem::path dir, base::Uuid owner,
                                                    base::FileSystem& fs,
                                                    std::chrono::steady_clock::duration post_limit = kTelemetryPostLimit);

// The detached task started after each snapshot write.
boost::asio::awaitable<void> upload_session_telemetry(desktop::App& app, std::filesystem::path dir, base::Uuid owner);

}  // namespace tolvek::voice
