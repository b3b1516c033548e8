#pragma once
// The platform's side of a Listen session: the lease that answers every session request, the answer
// to an event upload (`Ack`) and to a transcription request (`Transcript`), and the local marker of
// the session that is open on the platform (`PendingSession`, "listen-session.json").
//
// Every instant of a lease is the platform's. Time left is measured from the lease's own
// `server_time` and the monotonic clock since the lease was read, so the computer's wall clock never
// enters a deadline.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "records/platform_scalars.hpp"

namespace tolvek::records {

struct Lease {
  std::optional<std::string> demo_scenario_id;
  bool listen_limit_reached = false;
  std::optional<std::uint64_t> listen_limit_minutes;
  std::optional<base::UtcTime> listen_expires_at;
  base::Uuid session_id;
  std::string status;
  std::uint64_t control_seq = 0;
  std::uint64_t event_seq = 0;
  base::UtcTime server_time;
  base::UtcTime lease_until;
  std::uint64_t classification_limit = 0;
  std::uint64_t auto_answer_limit = 0;
  std::vector<std::uint64_t> classification_ages_ms;
  std::vector<std::uint64_t> auto_answer_ages_ms;
  // Not part of the JSON form: the monotonic clock (ns) when the lease was read; 0 when it failed.
  std::uint64_t received_at = 0;
  bool operator==(const Lease&) const = default;
};
constexpr auto json_record(std::type_identity<Lease>) {
  namespace j = tolvek::json;
  using T = Lease;
  return j::record<T>("Lease", j::optional("demo_scenario_id", &T::demo_scenario_id),
                      j::defaulted("listen_limit_reached", &T::listen_limit_reached),
                      j::optional("listen_limit_minutes", &T::listen_limit_minutes),
                      j::optional("listen_expires_at", &T::listen_expires_at), j::required("session_id", &T::session_id),
                      j::required("status", &T::status), j::required("control_seq", &T::control_seq),
                      j::required("event_seq", &T::event_seq), j::required("server_time", &T::server_time),
                      j::required("lease_until", &T::lease_until),
                      j::required("classification_limit", &T::classification_limit),
                      j::required("auto_answer_limit", &T::auto_answer_limit),
                      j::required("classification_ages_ms", &T::classification_ages_ms),
                      j::required("auto_answer_ages_ms", &T::auto_answer_ages_ms));
}

// A span of time in whole seconds and nanoseconds (0 to 999,999,999).
struct TimeSpan {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool operator==(const TimeSpan&) const = default;
  // Whole milliseconds, the remainder dropped.
  std::uint64_t whole_ms() const { return seconds * 1000 + nanos / 1'000'000; }
};

// `to` minus `from`; zero when `to` is earlier.
TimeSpan span_between(base::UtcTime from, base::UtcTime to);
// `span` less the monotonic time elapsed since `received_at` (a clock reading below it counts as no
// time elapsed); zero once more has elapsed than the span.
TimeSpan time_left(TimeSpan span, std::uint64_t received_at, std::uint64_t now_ns);
// The time left now until an instant of the lease (`lease_until`, `listen_expires_at`).
TimeSpan lease_time_left(const Lease& lease, base::UtcTime instant, std::uint64_t now_ns);

// Reads the body of a session answer; once the whole lease has read, `received_at` is taken from
// `clock`.
Result<Lease> lease_parse(std::string_view body, const base::MonotonicClock& clock = base::system_monotonic_clock());

struct Ack {
  std::uint64_t seq = 0;
  bool operator==(const Ack&) const = default;
};
constexpr auto json_record(std::type_identity<Ack>) {
  namespace j = tolvek::json;
  return j::record<Ack>("Ack", j::required("seq", &Ack::seq));
}

struct Transcript {
  std::string text;
  boost::json::value timing;  // whatever the platform sends; nothing reads it further
  bool operator==(const Transcript&) const = default;
};
constexpr auto json_record(std::type_identity<Transcript>) {
  namespace j = tolvek::json;
  return j::record<Transcript>("Transcript", j::required("text", &Transcript::text),
                               j::defaulted("timing", &Transcript::timing));
}

struct PendingSession {
  base::Uuid id;
  std::optional<std::string> demo_scenario_id;
  bool operator==(const PendingSession&) const = default;
};
constexpr auto json_record(std::type_identity<PendingSession>) {
  namespace j = tolvek::json;
  return j::record<PendingSession>("PendingSession", j::required("id", &PendingSession::id),
                                   j::optional("demo_scenario_id", &PendingSession::demo_scenario_id));
}
inline constexpr std::string_view kListenSessionFileName = "listen-session.json";

Result<Ack> ack_parse(std::string_view body);
Result<Transcript> transcript_parse(std::string_view body);
Result<PendingSession> pending_session_parse(std::string_view text);
// Indented by two spaces, no line feed after the closing brace: the marker file's whole content.
std::string pending_session_to_json(const PendingSession& session);

}  // namespace tolvek::records
