/*
 * Converts the release-health session to and from JSON, along with the status names and the text
 * timestamps that form uses. Unlike events, whose times are numbers of seconds, a session carries
 * its times as UTC text, written by report_time_text and read by report_time_from_text. The
 * session reader stops at the first member it cannot accept and returns no partial session. No
 * state is kept between calls.
 */
#include "diagnostics/report_session.hpp"

#include <boost/json.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>

namespace tolvek::diagnostics {
namespace bj = boost::json;
namespace {

// Indexed by the numeric value of SessionStatus, so the order here must follow the enum's.
constexpr std::array<std::string_view, 4> status_names{"ok", "exited", "crashed", "abnormal"};

Result<std::string> text_of(const bj::object& object, std::string_view key) {
  const bj::value* member = object.if_contains(key);
  if (!member || !member->is_string()) return fail(fmt::format("session {} is not a text", key));
  return std::string(member->get_string());
}

// Parses exactly count characters starting at an offset. For "1x" from_chars stops after the "1",
// so the end check fails; out may already have been written by then and must be ignored on false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, out);
  return error == std::errc{} && end == text.data() + at + count;
}

}  // namespace

std::string_view session_status_name(SessionStatus status) { return status_names[static_cast<std::size_t>(status)]; }

std::optional<SessionStatus> session_status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < status_names.size(); ++i)
    if (status_names[i] == name) return static_cast<SessionStatus>(i);
  return std::nullopt;
}

std::string report_time_text(ReportTime time) {
  // Floor, not truncation, keeps the fraction from going negative before the epoch: -1 microsecond
  // becomes second -1 plus 999999, printed as 1969-12-31T23:59:59.999999Z.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto micros = (time - seconds).count();
  // The fraction is padded to six places, so 5 microseconds reads ".000005" and the text keeps the
  // width its reader expects.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", seconds, micros);
}

// Reads what report_time_text writes: "YYYY-MM-DDTHH:MM:SS.ffffffZ".
Result<ReportTime> report_time_from_text(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
  // The length test has to come first: it makes the fixed positions after it valid to index.
  const bool shaped = text.size() == 27 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
                      text[16] == ':' && text[19] == '.' && text[26] == 'Z' && digits(text, 0, 4, year) &&
                      digits(text, 5, 2, month) && digits(text, 8, 2, day) && digits(text, 11, 2, hour) &&
                      digits(text, 14, 2, minute) && digits(text, 17, 2, second) && digits(text, 20, 6, micros);
  if (!shaped) return fail(fmt::format("not a timestamp: {}", text));
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() refuses days the calendar lacks, such as 30 February. Second 60 is let through for
  // leap seconds, and the sum below carries it into the next minute: 23:59:60 becomes 00:00:00 of
  // the following day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return fail(fmt::format("not a timestamp: {}", text));
  const auto at = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                  std::chrono::seconds(second) + std::chrono::microseconds(micros);
  return ReportTime(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()));
}

bj::value report_session_to_json(const ReportSession& session) {
  bj::object out;
  out["sid"] = session.sid;
  if (session.did) out["did"] = *session.did;
  out["init"] = session.init;
  out["started"] = report_time_text(session.started);
  out["timestamp"] = report_time_text(session.timestamp);
  out["status"] = session_status_name(session.status);
  out["errors"] = session.errors;
  // Derived from the two times, in seconds: 2,500,000 microseconds apart gives 2.5. The reader
  // ignores it, as it follows from the times.
  out["duration"] = static_cast<double>((session.timestamp - session.started).count()) / 1e6;
  out["attrs"] = bj::object{{"release", session.release}, {"environment", session.environment}};
  return out;
}

// Only "did" may be absent, which leaves the field unset.
Result<ReportSession> report_session_from_json(const bj::value& value) {
  if (!value.is_object()) return fail("session is not an object");
  const bj::object& object = value.get_object();
  ReportSession out;
  out.sid = TRY(text_of(object, "sid"));
  if (object.contains("did")) {
    std::string did = TRY(text_of(object, "did"));
    out.did = std::move(did);
  }
  const bj::value* init = object.if_contains("init");
  if (!init || !init->is_bool()) return fail("session init is not a flag");
  out.init = init->get_bool();
  const std::string started = TRY(text_of(object, "started"));
  out.started = TRY(report_time_from_text(started));
  const std::string timestamp = TRY(text_of(object, "timestamp"));
  out.timestamp = TRY(report_time_from_text(timestamp));
  const std::string status_name = TRY(text_of(object, "status"));
  const auto status = session_status_from_name(status_name);
  if (!status) return fail("unknown session status");
  out.status = *status;
  const bj::value* errors = object.if_contains("errors");
  // The count may be held as signed or unsigned, depending on how the value was made; a negative
  // one is refused. The kind is tested before the number is fetched, here and in the line that
  // stores it.
  if (!errors || !(errors->is_uint64() || (errors->is_int64() && errors->get_int64() >= 0)))
    return fail("session errors is not a count");
  out.errors = errors->is_uint64() ? errors->get_uint64() : static_cast<std::uint64_t>(errors->get_int64());
  const bj::value* attrs = object.if_contains("attrs");
  if (!attrs || !attrs->is_object()) return fail("session attrs is not an object");
  out.release = TRY(text_of(attrs->get_object(), "release"));
  out.environment = TRY(text_of(attrs->get_object(), "environment"));
  return out;
}

}  // namespace tolvek::diagnostics
