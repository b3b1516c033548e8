#pragma once
// How long a Listen session takes from its start to the moments the user notices: the speech
// detector found, the audio input running, the platform session admitted, listening active, the
// first transcript turn delivered. Each is a named mark of the session's entry in one process-wide
// table, sent at once as the telemetry event "voice.startup"; at activation the marks so far become
// one "listen_startup" record and the first turn a "listen_first_turn" record, both handed to the AI
// performance log. None of these fails its caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/clock.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kStartupEvent = "voice.startup";
// Entries older than this are dropped at the next begin.
inline constexpr std::chrono::seconds kStartupTimingLifetime{600};

void begin_listen_startup_timing(std::string_view session_id);
void mark_listen_startup_phase(std::string_view session_id, std::string_view stage);
void mark_listen_activated(std::string_view session_id);
void record_listen_first_turn(std::string_view session_id, std::uint64_t turn_end_ms,
                              std::optional<std::uint64_t> requested_at);
void discard_listen_startup_timing(std::string_view session_id);

// Where the records go: the AI performance log's recorder, installed at start-up (none: nowhere).
using ListenPerformanceRecorder = std::function<void(boost::json::object record)>;
void set_listen_performance_recorder(ListenPerformanceRecorder recorder);

// The monotonic clock of the marks (none: the system's). Tests set it.
void set_listen_timing_clock(const base::MonotonicClock* clock);

// Whether the table holds an entry for the session (for tests and diagnostics).
bool listen_startup_timing_tracked(std::string_view session_id);

}  // namespace tolvek::voice
