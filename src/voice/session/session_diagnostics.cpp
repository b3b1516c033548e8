/*
 * Keeps one telemetry snapshot for each running session in a table in memory and writes it to a
 * file of its own when something has changed. session_telemetry_snapshot must come first, since
 * records for an unknown session are ignored. Each record then reduces the error to a code from a
 * fixed set, sends the telemetry events, updates the snapshot and writes it under the table's
 * lock; the upload starts after that lock is released. Trouble on the way is reported as a line on
 * standard error, not to the caller. A successfully written final record ends the tracking.
 */
#include "voice/session/session_diagnostics.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "base/installed_slot.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"
#include "os/audio/downmix.hpp"
#include "os/audio/loopback_device.hpp"
#include "os/audio/pulse_loopback.hpp"
#include "runtime/poisonable_mutex.hpp"
#include "store/atomic_writer.hpp"
#include "voice/session/diagnostics_upload.hpp"
#include "voice/pipeline/system_audio_capture.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;

// Taken unchanged when an error is exactly one of them.
constexpr std::array<std::string_view, 44> kDirectCodes = {
    "LISTEN_ALREADY_ACTIVE",     "LISTEN_SYSTEM_SLEEP",      "TRANSCRIPTION_OVERRUN",     "AUDIO_CAPTURE_OVERRUN",
    "LISTEN_RECOVERY_STORAGE_ERROR", "PROVIDER_UNAVAILABLE", "PROVIDER_TIMEOUT",          "PROVIDER_NETWORK_ERROR",
    "PROVIDER_AUTH_ERROR",       "INVALID_LEASE",            "NETWORK_UNAVAILABLE",       "LISTEN_LEASE_REQUIRED",
    "PROVIDER_ERROR",            "PROVIDER_RATE_LIMITED",    "INVALID_AI_RESULT",         "INPUT_TOO_LARGE",
    "OUTPUT_TOO_LARGE",          "ACTION_CANCELLED",         "ACTION_INTERRUPTED",        "RESULT_EXPIRED",
    "CLOUD_ACTION_PENDING",      "ACTION_SLOT_BUSY",         "RATE_LIMITED",              "TRANSCRIPT_NOT_CONFIRMED",
    "QUESTION_NOT_AVAILABLE",    "TRANSCRIPT_REQUIRED",      "INVALID_PLATFORM_RESPONSE", "INVALID_PLATFORM_STREAM",
    "AUTH_REQUIRED",             "ACCOUNT_CHANGED",          "LOCAL_TRANSCRIPT_STORAGE_FULL", "ACTION_STORAGE_UNAVAILABLE",
    "DEMO_EXHAUSTED",            "DEMO_INPUT_LIMIT",         "DEMO_RETRY_LIMIT",          "SERVICE_UNAVAILABLE",
    "ROUTE_NOT_CONFIGURED",      "ACTION_QUEUE_FULL",        "INVALID_SEQUENCE",          "SEQUENCE_CONFLICT",
    "PLATFORM_UNAVAILABLE",      "PLATFORM_ERROR",           "TRANSCRIPTION_IN_PROGRESS", "SYSTEM_AUDIO_SILENT",
};

// Produced only by classifying a message; CLIENT_ERROR stands for what cannot be classified.
constexpr std::array<std::string_view, 7> kClassifiedCodes = {
    "AUDIO_DEVICE_CHANGING", "AUDIO_CAPTURE_FAILED",      "AUDIO_CAPTURE_STOPPED", "TRANSCRIPTION_PIPELINE_FAILED",
    "SPEECH_DETECTOR_MISSING", "TRANSCRIPT_STORAGE_FAILED", "CLIENT_ERROR",
};

// Counted, never reported to crash reporting.
constexpr std::array<std::string_view, 5> kExpectedOutcomes = {
    "DEMO_EXHAUSTED", "DEMO_INPUT_LIMIT", "ACTION_CANCELLED", "LISTEN_SYSTEM_SLEEP", "AUDIO_DEVICE_CHANGING",
};

// Capture failures by how their message begins: those of every platform's capture, and this
// system's own (the sound server's texts follow one of these prefixes).
constexpr std::array<std::string_view, 20> kCaptureFailurePrefixes = {
    "Device disconnected",
    "Audio reconnect delay exceeds",
    "Starting the audio callback",
    "Creating the system audio tap",
    "Creating the audio capture device",
    "Reading the system audio format",
    "Starting system audio capture",
    "The selected output device uses",
    "Could not observe the",
    "Could not create the system audio tap",
    "Could not read the aggregate",
    "Could not request system audio access",
    "Could not start audio capture",
    "Could not start system audio capture",
    "Voice Assistant requires macOS",
    "System audio reported an invalid sample rate",
    "Unsupported Windows audio format",
    "Unsupported system audio sample rate",
    "Windows audio reported an invalid packet",
    os::audio::kCouldNotObserveOutput,
};
// These texts are spelled out again in the list above. Should the capture code change its wording,
// the build stops here instead of the failures silently losing their code.
static_assert(os::audio::kCouldNotStartCapture == "Could not start system audio capture");
static_assert(os::audio::kUnsupportedAudioFormat == "Unsupported Windows audio format");

constexpr std::array<std::string_view, 3> kCaptureStoppedPrefixes = {
    "System audio capture stopped unexpectedly",
    "Audio capture failed without an error description",
    "Audio capture stopped during startup",
};
constexpr std::array<std::string_view, 4> kPipelineFailedPrefixes = {
    "Cloud transcription stopped unexpectedly",
    "Cloud transcription worker panicked",
    "Speech workers were still active at exit",
    "Could not start cloud transcription",
};

// The first entry also serves as the fallback for a phase that is not listed.
constexpr std::array<std::string_view, 7> kSnapshotPhases = {
    "connecting", "listening", "detecting", "answering", "paused", "ended", "error",
};

constexpr std::size_t kDetailScalars = 300;
// Compared with whole seconds and inclusive, so an unchanged record is written again from 30 s on.
constexpr std::int64_t kUnchangedRecordSeconds = 29;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

template <std::size_t N>
bool begins_with_any(std::string_view message, const std::array<std::string_view, N>& prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return message.starts_with(p); });
}

// The snapshot is the very document written to the file. The last code stays in memory only and is
// compared with the next record's code to tell a new error from a continuing one.
struct TelemetryEntry {
  bj::object snapshot;
  std::optional<std::string> last_code;
  base::Uuid account;
};

// Both the map and the entries inside it belong to the mutex, so a reference to an entry must not
// outlive the lock. The transparent comparison lets a session be looked up by string_view.
struct TelemetryTable {
  runtime::PoisonableMutex mutex;
  std::map<std::string, TelemetryEntry, std::less<>> entries;
};

// Never destroyed: a session's last record may come while the process exits.
TelemetryTable& telemetry_table() {
  static auto* t = new TelemetryTable;
  return *t;
}

base::InstalledSlot<SessionTelemetryUpload>& upload_slot() {
  static base::InstalledSlot<SessionTelemetryUpload> upload;
  return upload;
}

std::atomic<const base::WallClock*> wall_clock_override{nullptr};
const base::WallClock& wall_clock() {
  const base::WallClock* clock = wall_clock_override.load();
  return clock ? *clock : base::system_wall_clock();
}

std::string reduce_phase(std::string_view phase) {
  return std::string(contains(kSnapshotPhases, phase) ? phase : kSnapshotPhases[0]);
}

// Milliseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t millis_between(base::UtcTime from, base::UtcTime to) {
  if (to <= from) return 0;
  const std::int64_t ms = base::unix_ms(to) - base::unix_ms(from);
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// A missing key, a value that is no string and a text that does not parse all give nothing.
std::optional<base::UtcTime> stored_time(const bj::object& snapshot, std::string_view key) {
  const bj::value* value = snapshot.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto parsed = base::parse_rfc3339(std::string_view(value->get_string()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Boost.JSON keeps signed and unsigned integers apart. The revision starts as a signed 0 and is
// stored unsigned after the first raise, so both kinds are read: 0 gives 1, then 1 gives 2. A
// missing or negative count starts at 1.
std::uint64_t raised(const bj::value* count) {
  if (count != nullptr && count->is_uint64()) return count->get_uint64() + 1;
  if (count != nullptr && count->is_int64() && count->get_int64() >= 0)
    return static_cast<std::uint64_t>(count->get_int64()) + 1;
  return 1;
}

void not_queued() { diagnostics::write_standard_error_line(kDiagnosticsNotQueued); }

struct Upload {
  std::filesystem::path dir;
  base::Uuid account;
};

// Steps under the table's lock; the upload to start once it is released, if any.
std::optional<Upload> record_locked(desktop::App& app, std::string_view session_id, std::string_view phase_text,
                                    std::optional<std::string_view> error, bool ended) {
  auto guard = telemetry_table().mutex.lock();
  if (!guard) {
    not_queued();
    return std::nullopt;
  }
  auto found = telemetry_table().entries.find(session_id);
  // Also the way out for a session whose final record is already written: a second one changes
  // nothing.
  if (found == telemetry_table().entries.end()) return std::nullopt;
  TelemetryEntry& entry = found->second;
  bj::object& snapshot = entry.snapshot;

  std::optional<std::string> code;
  if (error) code = diagnostic_code_of(*error);
  const std::string phase = reduce_phase(phase_text);

  const base::UtcTime now = wall_clock().now();
  // Read before anything is changed, because the old time decides below whether the record is due.
  const auto updated_at = stored_time(snapshot, "updated_at");
  if (!updated_at) {
    not_queued();
    return std::nullopt;
  }

  // A revision of 1 or more: the record has been written before.
  const bool recorded_before = raised(snapshot.if_contains("revision")) > 1;
  const bj::value* stored_phase = snapshot.if_contains("phase");
  const bool same_phase = stored_phase != nullptr && stored_phase->is_string() && stored_phase->get_string() == phase;
  // Skips a repeat with the same phase and code that comes too soon. A final record is not held
  // back, nor is the first one, whose stored revision is still 0.
  if (!ended && recorded_before && same_phase && code == entry.last_code) {
    // Begun seconds do not count: from 10.9 s to 40.2 s the seconds differ by 30, less 1 for the
    // smaller fraction, which makes 29, so the record is skipped. A clock set back counts as 0.
    const std::int64_t whole_seconds = now > *updated_at ? (now.seconds - updated_at->seconds -
                                                            (now.nanos < updated_at->nanos ? 1 : 0))
                                                         : 0;
    if (whole_seconds <= kUnchangedRecordSeconds) return std::nullopt;
  }

  // Counts the onset of an error, not each record that carries it. The same code twice in a row
  // counts once; with a record without error in between it counts twice, since that record clears
  // the last code.
  if (code && code != entry.last_code) {
    if (!contains(kExpectedOutcomes, *code)) {
      bj::object fields{{"sessionId", session_id}, {"phase", phase}};
      // The message text goes along only when classification recognises it; otherwise the event
      // carries the code alone.
      if (classify_voice_diagnostic(*error)) fields["detail"] = base::truncate_scalars(*error, kDetailScalars);
      diagnostics::capture_operation_event("voice", *code, std::move(fields));
    }
    bj::value& counts = snapshot["error_counts"];
    if (!counts.is_object()) counts = bj::object{};
    bj::object& by_code = counts.get_object();
    by_code[*code] = raised(by_code.if_contains(*code));
  }

  // Sent for each record that passed the check above, and before the file is written, so a failed
  // write does not hold it back.
  diagnostics::capture_telemetry_event(
      "voice.phase", bj::object{{"sessionId", session_id},
                                {"phase", phase},
                                {"errorCode", code ? bj::value(*code) : bj::value(nullptr)},
                                {"ended", ended}});
  entry.last_code = code;

  // Raised in memory before the write. After a failed write the next record takes a higher number,
  // so the revisions in the file may skip but do not repeat.
  snapshot["revision"] = raised(snapshot.if_contains("revision"));
  snapshot["phase"] = phase;
  const std::string now_text = base::format_rfc3339_millis(now);
  snapshot["updated_at"] = now_text;
  const auto started_at = stored_time(snapshot, "started_at");
  if (!started_at) {
    not_queued();
    return std::nullopt;
  }
  // Measured from the start each time, not added up, so records that were skipped lose no time.
  snapshot["duration_ms"] = millis_between(*started_at, now);
  if (ended) snapshot["ended_at"] = now_text;

  auto data_dir = app.app_data_dir();
  if (!data_dir) {
    not_queued();
    return std::nullopt;
  }
  const std::filesystem::path dir = session_telemetry_dir(*data_dir, entry.account);
  Result<std::uint64_t> written = fail(std::string());
  {
    // The upload compares and deletes these files under the same lock.
    std::lock_guard file_guard(telemetry_file_lock());
    // The file lock is taken while the table's lock is held; code that needs both must take them
    // in this order or risk a deadlock. The name is a plain UUID, since only ids that passed the
    // check in session_telemetry_snapshot get into the table.
    written = store::write_json_file_capped(dir / (std::string(session_id) + ".json"), bj::value(snapshot),
                                            kSessionTelemetryCapBytes, true);
  }
  // Returning here keeps the entry even of an ended session, so a later final record can still be
  // written.
  if (!written) {
    not_queued();
    return std::nullopt;
  }
  // Copied before the erase below, which destroys the entry and leaves the references to it and
  // its snapshot dangling.
  Upload upload{dir, entry.account};
  if (ended) telemetry_table().entries.erase(found);
  return upload;
}

}  // namespace

// Matches by fixed beginnings or parts of the message, case and all, and the first match wins.
// Nothing is returned for an unknown message, which lets the callers tell it from a classified
// one.
std::optional<std::string> classify_voice_diagnostic(std::string_view message) {
  if (message.starts_with("Audio paused; waiting for the audio device")) return "AUDIO_DEVICE_CHANGING";
  if (message.starts_with("Audio device changed")) return "AUDIO_DEVICE_CHANGING";
  if (message.starts_with("Audio capture cannot keep up")) return "AUDIO_CAPTURE_OVERRUN";
  if (begins_with_any(message, kCaptureFailurePrefixes)) return "AUDIO_CAPTURE_FAILED";
  // Stands before the stopped prefixes on purpose of order: "System audio capture stopped
  // unexpectedly (0x8" with more digits counts as failed, not as stopped.
  if (message.find("(0x8") != std::string_view::npos) return "AUDIO_CAPTURE_FAILED";
  if (begins_with_any(message, kCaptureStoppedPrefixes)) return "AUDIO_CAPTURE_STOPPED";
  if (begins_with_any(message, kPipelineFailedPrefixes)) return "TRANSCRIPTION_PIPELINE_FAILED";
  if (message.find("speech detector") != std::string_view::npos) return "SPEECH_DETECTOR_MISSING";
  if (message == "Local transcript was not initialized") return "TRANSCRIPT_STORAGE_FAILED";
  return std::nullopt;
}

// Closes the set of codes: whatever is in neither list becomes the client error. A code newly
// returned by the classification must therefore be listed too.
std::string allowed_diagnostic_code(std::string_view code) {
  if (contains(kDirectCodes, code) || contains(kClassifiedCodes, code)) return std::string(code);
  return std::string(kClientError);
}

// Goes from exact to loose. PROVIDER_TIMEOUT comes back unchanged, a few fixed capture texts count
// as a failed capture, "Audio device changed" is classified as AUDIO_DEVICE_CHANGING, and the rest
// ends as the client error.
std::string diagnostic_code_of(std::string_view error) {
  if (contains(kDirectCodes, error)) return std::string(error);
  if (error == kCaptureInterrupted || error == os::audio::kAudioOutputUnavailable ||
      error == os::audio::kSoundServerNotRunning)
    return "AUDIO_CAPTURE_FAILED";
  return allowed_diagnostic_code(classify_voice_diagnostic(error).value_or(std::string(kClientError)));
}

std::filesystem::path session_telemetry_dir(const std::filesystem::path& app_data_dir, const base::Uuid& account) {
  return app_data_dir / "cloud-actions" / base::to_string(account) / "telemetry";
}

// Starts the tracking of a session. Called again with the same id, it replaces the entry and
// counts from revision 0 again.
void session_telemetry_snapshot(desktop::App& app, std::string_view session_id, const base::Uuid& account,
                                records::ContextMode mode, bool demo) {
  // The id names the snapshot's file: only a session id of our own form is taken.
  auto id = base::parse_uuid_hyphenated(session_id);
  // Printed back and compared, so that a spelling which parses but is not the one we write
  // ourselves is refused.
  if (!id || base::to_string(*id) != session_id) {
    not_queued();
    return;
  }
  const std::string now = base::format_rfc3339_millis(wall_clock().now());
  bj::object snapshot;
  snapshot["id"] = session_id;
  // Marks a snapshot not written yet, which lets the first record through although its phase is
  // the same.
  snapshot["revision"] = 0;
  snapshot["started_at"] = now;
  snapshot["updated_at"] = now;
  snapshot["ended_at"] = nullptr;
  snapshot["duration_ms"] = 0;
  snapshot["mode"] = records::context_mode_as_str(mode);
  snapshot["kind"] = demo ? "listen_demo" : "listen";
  snapshot["processing"] = "cloud";
  snapshot["platform"] = "linux";
  snapshot["app_version"] = app.context().config.version;
  snapshot["phase"] = "connecting";
  snapshot["error_counts"] = bj::object{};
  {
    // The inner scope releases the lock before the first record below, which takes the same lock
    // again.
    auto guard = telemetry_table().mutex.lock();
    if (!guard) {
      not_queued();
      return;
    }
    telemetry_table().entries.insert_or_assign(std::string(session_id), TelemetryEntry{std::move(snapshot), std::nullopt, account});
  }
  // Writes revision 1 at once, so the session has its file from the start and not only after its
  // first change.
  record_voice_telemetry(app, session_id, "connecting", std::nullopt, false);
}

// The locked part may throw, for instance when memory runs out or a path cannot be handled; this
// is caught here so that a lost diagnostic record does not break the session that reports it.
void record_voice_telemetry(desktop::App& app, std::string_view session_id, std::string_view phase,
                            std::optional<std::string_view> error, bool ended) {
  std::optional<Upload> upload;
  try {
    upload = record_locked(app, session_id, phase, error, ended);
  } catch (...) {
    not_queued();
    return;
  }
  if (!upload) return;
  // Called without the table's lock, so the upload may itself use the functions of this table.
  // With no upload installed, the record stays in its file.
  if (const SessionTelemetryUpload start = upload_slot().get()) start(app, std::move(upload->dir), upload->account);
}

void set_session_telemetry_upload(SessionTelemetryUpload upload) { upload_slot().install(std::move(upload)); }

// The clock is not owned and must outlive its use here; null brings back the system clock.
void set_session_diagnostics_clock(const base::WallClock* clock) { wall_clock_override.store(clock); }

// Reads only whether the entry exists, so it can answer even when the mutex is poisoned, where
// recording gives up.
bool session_telemetry_tracked(std::string_view session_id) {
  auto guard = telemetry_table().mutex.lock_ignoring_poison();
  return telemetry_table().entries.contains(session_id);
}

}  // namespace tolvek::voice
