/*
 * Turns a lease and a monotonic clock reading into the decisions a Listen session acts on: whether
 * it may go on, how long until the next heartbeat, and how much lease time is left.
 * check_listen_lease holds the rules, and listen_limit_error runs it before it reports the time
 * left. Spans are taken between two platform times of the same lease and then counted from
 * received_at, so the device's wall clock plays no part.
 */
#include "voice/session/listen_lease.hpp"

#include <limits>

#include "voice/pipeline/listen_clock.hpp"
#include "voice/session/listen_codes.hpp"

namespace tolvek::voice {
namespace {

constexpr std::string_view kListening = "listening";
constexpr std::string_view kDisconnected = "disconnected";

bool is_demo(const Lease& lease) { return lease.demo_scenario_id.has_value(); }

// The error of a regular lease at its listen limit.
std::string limit_reached_error(const Lease& lease) {
  auto expiry = lease_expiry(lease);
  if (!expiry) return expiry.error();
  if (!*expiry) return std::string(kInvalidLease);
  return listen_session_limit_code((*expiry)->limit_minutes);
}

}  // namespace

std::string listen_session_limit_code(std::uint64_t minutes) {
  return std::string(kListenSessionLimitPrefix) + std::to_string(minutes);
}

// Halving 5 s and 10 ns gives 2 s and 5 ns, and the odd second adds 500,000,000 ns. With nanos
// below one second on entry, the result's nanos stay below one second too.
TimeSpan half_span(TimeSpan span) {
  TimeSpan half{span.seconds / 2, span.nanos / 2};
  if (span.seconds % 2 == 1) half.nanos += 500'000'000;
  return half;
}

std::uint64_t span_nanos_saturating(TimeSpan span) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The maximum is divided instead of the seconds being multiplied, so the test itself cannot
  // wrap.
  if (span.seconds > (kMax - span.nanos) / kNanosPerSecond) return kMax;
  return span.seconds * kNanosPerSecond + span.nanos;
}

std::uint64_t add_span_saturating(std::uint64_t at, TimeSpan span) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ns = span_nanos_saturating(span);
  return ns > kMax - at ? kMax : at + ns;
}

TimeSpan span_from_nanos(std::uint64_t ns) {
  return {ns / kNanosPerSecond, static_cast<std::uint32_t>(ns % kNanosPerSecond)};
}

Result<std::optional<LeaseExpiry>> lease_expiry(const Lease& lease) {
  if (is_demo(lease)) return std::optional<LeaseExpiry>{};
  if (!lease.listen_limit_minutes || *lease.listen_limit_minutes < 1 ||
      *lease.listen_limit_minutes > kMaxListenLimitMinutes || !lease.listen_expires_at)
    return fail(std::string(kInvalidLease));
  return std::optional<LeaseExpiry>(LeaseExpiry{*lease.listen_limit_minutes, lease.received_at,
                                                records::span_between(lease.server_time, *lease.listen_expires_at)});
}

Result<TimeSpan> check_listen_lease(const Lease& lease, std::uint64_t now_ns) {
  // The limit comes before the status, so a regular session at its limit reports that even while
  // it is disconnected.
  if (!is_demo(lease) &&
      (lease.listen_limit_reached || (lease.listen_expires_at && lease.server_time >= *lease.listen_expires_at))) {
    return fail(limit_reached_error(lease));
  }
  if (lease.status == kDisconnected) return TimeSpan{};
  if (lease.lease_until < lease.server_time) return fail(std::string(kInvalidLease));
  const TimeSpan span = records::span_between(lease.server_time, lease.lease_until);
  // A 60-second lease read 10 seconds ago gives 30 - 10 = 20 seconds until the next heartbeat.
  if (lease.status == kListening && span != TimeSpan{})
    return records::time_left(half_span(span), lease.received_at, now_ns);
  // A lease that neither listens nor waits for a reconnection cannot carry the session on.
  return fail(std::string(is_demo(lease) ? kDemoInputLimit : kInvalidLease));
}

TimeSpan lease_time_remaining(const Lease& lease, std::uint64_t now_ns) {
  if (lease.status != kListening) return {};
  return records::time_left(records::span_between(lease.server_time, lease.lease_until), lease.received_at, now_ns);
}

Result<TimeSpan> listen_limit_error(const Lease& lease, std::uint64_t now_ns) {
  TRY(check_listen_lease(lease, now_ns));
  return lease_time_remaining(lease, now_ns);
}

std::vector<std::uint64_t> lease_window_expiries(const std::vector<std::uint64_t>& ages_ms, std::uint64_t now_ns) {
  constexpr std::uint64_t kWindowMs = 60'000;
  std::vector<std::uint64_t> instants;
  instants.reserve(ages_ms.size());
  for (std::uint64_t age : ages_ms) {
    // An age of 45,000 ms leaves 15,000 ms, while 75,000 ms gives 0 instead of wrapping the
    // unsigned subtraction.
    const std::uint64_t left_ms = age <= kWindowMs ? kWindowMs - age : 0;
    instants.push_back(add_span_saturating(now_ns, span_from_nanos(left_ms * 1'000'000)));
  }
  return instants;
}

}  // namespace tolvek::voice
