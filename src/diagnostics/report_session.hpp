#pragma once
// The release-health session of a run: one per application process, from the client's start to the
// framework's exit (or the client's close, or a crash, which the crash reporter tells the service
// of). Sent as "session" items of the envelope format, each a full update of the one session.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "diagnostics/report_records.hpp"

namespace tolvek::diagnostics {

enum class SessionStatus { ok, exited, crashed, abnormal };

struct ReportSession {
  std::string sid;                 // a random UUID, hyphenated
  std::optional<std::string> did;  // the installation identity, once known
  bool init = true;                // true until the service has had an update of this session
  ReportTime started{};
  ReportTime timestamp{};          // the time of this update
  SessionStatus status = SessionStatus::ok;
  std::uint64_t errors = 0;
  std::string release;
  std::string environment;

  bool operator==(const ReportSession&) const = default;
};

std::string_view session_status_name(SessionStatus status);
std::optional<SessionStatus> session_status_from_name(std::string_view name);

// The protocol's session payload: sid, did, init, started, timestamp, status, errors, duration and
// attrs (release, environment).
boost::json::value report_session_to_json(const ReportSession& session);
Result<ReportSession> report_session_from_json(const boost::json::value& value);

// RFC 3339 in UTC with microseconds, as the protocol's text timestamps are.
std::string report_time_text(ReportTime time);
Result<ReportTime> report_time_from_text(std::string_view text);

}  // namespace tolvek::diagnostics
