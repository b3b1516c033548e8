#pragma once
// Crash reports on the wire: the envelope (a header line, then items of a header line and a payload
// each) that carries one event and, for a native crash, its minidump, and the POST that delivers it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "diagnostics/crash_dsn.hpp"
#include "diagnostics/report_records.hpp"

namespace tolvek::diagnostics {

inline constexpr std::string_view minidump_attachment_name = "tolvek.dmp";

// The event (already scrubbed) as an "event" item, and the minidump, when given, as an "attachment"
// item of type "event.minidump".
std::string crash_envelope(const CrashDsn& dsn, const ReportEvent& event, std::optional<std::string_view> minidump);

// POSTs the envelope to the DSN's endpoint; an answer other than 2xx is an error. Bounded by
// `timeout` as a whole.
Status post_crash_envelope(const CrashDsn& dsn, std::string_view client, const std::string& envelope,
                           std::chrono::milliseconds timeout);

}  // namespace tolvek::diagnostics
