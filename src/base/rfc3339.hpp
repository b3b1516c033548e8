#pragma once
// RFC 3339 date-times. No std::chrono::parse on this compiler, hence our own reader.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/utc_time.hpp"

namespace tolvek::base {

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" and gives the instant in UTC. Also accepted:
// "t" or a space in place of "T", and "z" for "Z". The fraction has one or more digits; digits past
// the ninth are dropped (the instant is held in nanoseconds). Second 60 (a leap second) reads as the
// last nanosecond of second 59. The date must exist (leap years counted); offsets up to 23:59.
Result<UtcTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.sssZ": always three fraction digits (24 characters), sub-milliseconds dropped.
std::string format_rfc3339_millis(UtcTime t);

// No fraction when the nanoseconds are 0, otherwise 3, 6 or 9 digits, the fewest that show the value
// exactly; "Z".
std::string format_rfc3339_auto(UtcTime t);

// Nine fraction digits, "Z".
std::string format_rfc3339_nanos(UtcTime t);

// No fraction (sub-seconds dropped), "Z".
std::string format_rfc3339_seconds(UtcTime t);

}  // namespace tolvek::base
