#pragma once
// The diagnostics record of each Listen session (its telemetry snapshot): started, run time, mode and
// kind, the phase reached and how often each failure occurred. It lives in a process-wide table while
// the session runs, is brought up to date at every status change and at the end, written after every
// change to cloud-actions/<account>/telemetry/<session>.json and then handed to the upload.
//
// Errors never leave the machine as text: each one is reduced to a code of a fixed list, since a
// message can quote what the user heard. Every recorded change is also a "voice.phase" telemetry
// event, and every new failure an operation report (expected outcomes excepted).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "records/enums.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::uint64_t kSessionTelemetryCapBytes = 67'108'864;
inline constexpr std::string_view kDiagnosticsNotQueued = "Session diagnostics could not be queued";
inline constexpr std::string_view kClientError = "CLIENT_ERROR";

// The class of a free error message, or none.
std::optional<std::string> classify_voice_diagnostic(std::string_view message);
// The code itself when it is on the diagnostic list, otherwise "CLIENT_ERROR".
std::string allowed_diagnostic_code(std::string_view code);
// What an error (a code or a message) is counted as: always a code of the list.
std::string diagnostic_code_of(std::string_view error);

// The session's record at its start, and its first write (phase "connecting"). A session id that is
// not a UUID (it names the file) is not recorded.
void session_telemetry_snapshot(desktop::App& app, std::string_view session_id, const base::Uuid& account,
                                records::ContextMode mode, bool demo);

// One change of a session's phase or error; `ended` closes the record. Never fails toward the caller:
// a failure writes "Session diagnostics could not be queued" to standard error.
void record_voice_telemetry(desktop::App& app, std::string_view session_id, std::string_view phase,
                            std::optional<std::string_view> error, bool ended);

// The account's folder of snapshot files.
std::filesystem::path session_telemetry_dir(const std::filesystem::path& app_data_dir, const base::Uuid& account);

// The upload of an account's snapshot files, started after every successful write (unset: none).
using SessionTelemetryUpload =
    std::function<void(desktop::App& app, std::filesystem::path telemetry_dir, base::Uuid account)>;
void set_session_telemetry_upload(SessionTelemetryUpload upload);

// The wall clock of the snapshots' times (none: the system's). Tests set it.
void set_session_diagnostics_clock(const base::WallClock* clock);

// Whether the table holds a record for the session (for tests and diagnostics).
bool session_telemetry_tracked(std::string_view session_id);

}  // namespace tolvek::voice
