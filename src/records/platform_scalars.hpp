#pragma once
// Two scalars of the platform records. A UUID is read from any standard text form and written as the
// 36-character lower-case hyphenated form. An instant is read from an RFC 3339 date-time with a UTC
// offset (converted to UTC) and written in UTC with "Z" and the fewest fraction digits (none, 3, 6 or
// 9) that show it exactly.

#include <string_view>

#include "base/rfc3339.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "json/scalar_codecs.hpp"

namespace tolvek::records {
inline constexpr std::string_view expect_uuid = "a formatted UUID string";
inline constexpr std::string_view expect_date_time = "an RFC 3339 date-time with a UTC offset";

// An offset can carry a date-time of year 0000 or 9999 out of the four-digit years, where it could no
// longer be written back as RFC 3339: such an instant is refused as it is read.
inline Result<base::UtcTime> platform_time(std::string_view text) {
  constexpr std::int64_t first = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t last = 253402300799;   // 9999-12-31T23:59:59Z
  auto time = base::parse_rfc3339(text);
  if (!time || time->seconds < first || time->seconds > last) return fail("not a date-time");
  return time;
}
}  // namespace tolvek::records

template <>
struct tolvek::json::Codec<tolvek::base::Uuid> {
  using value_type = tolvek::base::Uuid;
  static constexpr std::string_view typescript = "string";
  static Status read(TextReader& r, value_type& out) {
    if (r.peek() != '"') return detail::wrong_type(r, records::expect_uuid);
    auto text = TRY(r.read_string());
    auto uuid = base::parse_uuid(text);
    if (!uuid) return fail(r.error_here(uuid.error()));
    out = *uuid;
    return {};
  }
  static Status read(const boost::json::value& v, value_type& out, ValueMode) {
    if (!v.is_string()) return fail(invalid_type(describe(v), records::expect_uuid));
    auto uuid = TRY(base::parse_uuid(detail::view(v.get_string())));
    out = uuid;
    return {};
  }
  template <class Out>
  static void write(Out& out, const value_type& uuid) {
    out.string(base::to_string(uuid));
  }
};

template <>
struct tolvek::json::Codec<tolvek::base::UtcTime> {
  using value_type = tolvek::base::UtcTime;
  // An RFC 3339 date and time.
  static constexpr std::string_view typescript = "string";
  static Status read(TextReader& r, value_type& out) {
    if (r.peek() != '"') return detail::wrong_type(r, records::expect_date_time);
    auto text = TRY(r.read_string());
    auto time = records::platform_time(text);
    if (!time) return fail(r.error_here(invalid_value(describe_string(text), records::expect_date_time)));
    out = *time;
    return {};
  }
  static Status read(const boost::json::value& v, value_type& out, ValueMode) {
    if (!v.is_string()) return fail(invalid_type(describe(v), records::expect_date_time));
    auto text = detail::view(v.get_string());
    auto time = records::platform_time(text);
    if (!time) return fail(invalid_value(describe_string(text), records::expect_date_time));
    out = *time;
    return {};
  }
  template <class Out>
  static void write(Out& out, const value_type& time) {
    out.string(base::format_rfc3339_auto(time));
  }
};
