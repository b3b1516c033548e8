/*
 * Reads the platform's session answers and works out how much of a lease is left. An instant first
 * becomes a span from the lease's `server_time`, and the monotonic time since `received_at` is
 * then taken off it, so each subtraction compares two readings of the same clock.
 */
#include "records/listen_session.hpp"

namespace tolvek::records {
namespace {

constexpr unsigned __int128 kNanosPerSecond = 1'000'000'000;

// Seconds times a billion can pass 64 bits, so the sums are 128 bits wide.
unsigned __int128 as_nanos(TimeSpan span) { return span.seconds * kNanosPerSecond + span.nanos; }

TimeSpan from_nanos(unsigned __int128 ns) {
  return {static_cast<std::uint64_t>(ns / kNanosPerSecond), static_cast<std::uint32_t>(ns % kNanosPerSecond)};
}

}  // namespace

TimeSpan span_between(base::UtcTime from, base::UtcTime to) {
  if (to <= from) return {};
  // The nanosecond part may be negative and then borrows from the seconds: 10.9 s to 12.1 s is
  // 2,000,000,000 - 800,000,000 ns, or 1.2 s.
  __int128 diff = (static_cast<__int128>(to.seconds) - from.seconds) * static_cast<__int128>(kNanosPerSecond) +
                  (static_cast<__int128>(to.nanos) - from.nanos);
  return from_nanos(static_cast<unsigned __int128>(diff));
}

TimeSpan time_left(TimeSpan span, std::uint64_t received_at, std::uint64_t now_ns) {
  // The comparison comes first because an unsigned subtraction below zero would wrap to a huge
  // elapsed time and end the span at once.
  const unsigned __int128 elapsed = now_ns > received_at ? now_ns - received_at : 0;
  const unsigned __int128 total = as_nanos(span);
  if (elapsed >= total) return {};
  return from_nanos(total - elapsed);
}

TimeSpan lease_time_left(const Lease& lease, base::UtcTime instant, std::uint64_t now_ns) {
  return time_left(span_between(lease.server_time, instant), lease.received_at, now_ns);
}

Result<Lease> lease_parse(std::string_view body, const base::MonotonicClock& clock) {
  auto lease = TRY(json::from_text<Lease>(body));
  lease.received_at = clock.now_ns();
  return lease;
}

Result<Ack> ack_parse(std::string_view body) { return json::from_text<Ack>(body); }
Result<Transcript> transcript_parse(std::string_view body) { return json::from_text<Transcript>(body); }
Result<PendingSession> pending_session_parse(std::string_view text) { return json::from_text<PendingSession>(text); }
std::string pending_session_to_json(const PendingSession& session) {
  return json::to_text(session, json::Style::indented);
}

}  // namespace tolvek::records
