#pragma once
// What a Listen session reads from its lease: whether it may go on and when the next heartbeat is
// due, how much lease time is left, the listen limit of a regular session, and the instants at
// which the lease's recent uses leave their 60-second windows. Pure functions of a lease and a
// monotonic clock reading (nanoseconds, as base::performance_counter_now counts them).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "records/listen_session.hpp"

namespace tolvek::voice {

using records::Lease;
using records::TimeSpan;

// The listen limit of a regular session: its minutes (1 to 1440), the lease's anchor on the
// monotonic clock and the time from that anchor to the limit's end.
struct LeaseExpiry {
  std::uint64_t limit_minutes = 0;
  std::uint64_t anchor = 0;
  TimeSpan until_expiry;
  bool operator==(const LeaseExpiry&) const = default;
};

inline constexpr std::uint64_t kMaxListenLimitMinutes = 1440;

// None for a demo lease; "INVALID_LEASE" for a regular lease without a usable limit.
Result<std::optional<LeaseExpiry>> lease_expiry(const Lease& lease);
// The delay before the next heartbeat: half the lease span less the time since the lease was read,
// zero for a "disconnected" session. "LISTEN_SESSION_LIMIT:<minutes>" once a regular session's
// limit is reached, "INVALID_LEASE" for a lease that cannot be used, "DEMO_INPUT_LIMIT" for a demo
// lease that no longer listens.
Result<TimeSpan> check_listen_lease(const Lease& lease, std::uint64_t now_ns);
// Lease time left now; zero unless the session is "listening".
TimeSpan lease_time_remaining(const Lease& lease, std::uint64_t now_ns);
// check_listen_lease's error, else the lease time left.
Result<TimeSpan> listen_limit_error(const Lease& lease, std::uint64_t now_ns);

// One instant per age: when that use becomes 60 seconds old (`now` itself for older ones).
std::vector<std::uint64_t> lease_window_expiries(const std::vector<std::uint64_t>& ages_ms, std::uint64_t now_ns);

std::string listen_session_limit_code(std::uint64_t minutes);
// Half a span: the seconds halved, the nanoseconds halved plus half a second when the seconds are odd.
TimeSpan half_span(TimeSpan span);
std::uint64_t span_nanos_saturating(TimeSpan span);
// `at` plus the span, the largest reading on overflow.
std::uint64_t add_span_saturating(std::uint64_t at, TimeSpan span);
TimeSpan span_from_nanos(std::uint64_t ns);

}  // namespace tolvek::voice
