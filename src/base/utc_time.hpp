#pragma once
// An instant in UTC with nanosecond precision: whole seconds since the Unix epoch (negative before it)
// and the nanoseconds within that second (0 to 999,999,999).

#include <compare>
#include <cstdint>

namespace tolvek::base {

struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// Unix milliseconds of the instant, the sub-millisecond part dropped (rounded towards the past).
constexpr std::int64_t unix_ms(UtcTime t) { return t.seconds * 1000 + static_cast<std::int64_t>(t.nanos / 1'000'000); }

constexpr UtcTime utc_from_unix_ms(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  return {seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

}  // namespace tolvek::base
