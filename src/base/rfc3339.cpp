/*
 * Converts between RFC 3339 text and UTC seconds since 1970 with nanoseconds. Parsing walks the
 * text once with a cursor, checks each field's range before using it, turns the date into a day
 * count and takes off the zone offset. Formatting goes the other way through one shared function,
 * whose callers choose the number of fraction digits. Output is in UTC, so the offset that was
 * read is not kept.
 */
#include "base/rfc3339.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tolvek::base {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969: era
  // 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The inverse of days_from_civil. Months again count from March, so mp 10 is January, and January
// and February get back the year taken off there.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor that checks bounds on reading. A failed number may already have consumed digits, so the
// parser gives up at the first failure instead of trying another form.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  // Exactly `count` digits.
  bool number(int count, unsigned& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (!digit()) return false;
      out = out * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return true;
  }
  bool expect(char c) {
    // peek gives NUL at the end, so at_end is needed to tell that from a NUL in the text.
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<UtcTime> invalid(std::string_view what) {
  return fail(fmt::format("invalid RFC 3339 date-time: {}", what));
}

// Fills from the right, which pads with zeros: 7 at width 2 gives "07". Digits beyond the width
// would be lost, so callers pass values that fit.
void put_digits(std::string& out, std::uint64_t value, int width) {
  char buffer[20];
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(width));
}

std::string format_with_fraction(UtcTime t, int digits) {
  // Rounds down, also before 1970: -1 second gives day -1 and 86399 seconds into it,
  // 1969-12-31T23:59:59.
  const std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  const std::int64_t secs = t.seconds - days * 86400;
  const Civil date = civil_from_days(days);
  std::string out;
  out.reserve(32);
  if (date.year >= 0 && date.year <= 9999) {
    put_digits(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    out = fmt::format("{:+05}", date.year);  // outside the four-digit years: signed, as ISO 8601 extends
  }
  out.push_back('-');
  put_digits(out, date.month, 2);
  out.push_back('-');
  put_digits(out, date.day, 2);
  out.push_back('T');
  put_digits(out, static_cast<std::uint64_t>(secs / 3600), 2);
  out.push_back(':');
  put_digits(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  out.push_back(':');
  put_digits(out, static_cast<std::uint64_t>(secs % 60), 2);
  if (digits > 0) {
    std::uint32_t fraction = t.nanos;
    // Cuts rather than rounds, so 999,999,999 ns with 3 digits is .999 and never carries into the
    // seconds.
    for (int i = digits; i < 9; ++i) fraction /= 10;
    out.push_back('.');
    put_digits(out, fraction, digits);
  }
  out.push_back('Z');
  return out;
}

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  unsigned year, month, day, hour, minute, second;
  if (!r.number(4, year) || !r.expect('-') || !r.number(2, month) || !r.expect('-') || !r.number(2, day)) {
    return invalid("expected a date YYYY-MM-DD");
  }
  if (month < 1 || month > 12) return invalid("month out of range");
  // Must follow the month check, because the month indexes the table of lengths.
  if (day < 1 || day > days_in_month(year, month)) return invalid("day out of range");
  const char separator = r.peek();
  if (separator != 'T' && separator != 't' && separator != ' ') return invalid("expected \"T\" after the date");
  r.skip();
  if (!r.number(2, hour) || !r.expect(':') || !r.number(2, minute) || !r.expect(':') || !r.number(2, second)) {
    return invalid("expected a time HH:MM:SS");
  }
  if (hour > 23) return invalid("hour out of range");
  if (minute > 59) return invalid("minute out of range");
  if (second > 60) return invalid("second out of range");
  std::uint32_t nanos = 0;
  if (r.peek() == '.' && !r.at_end()) {
    r.skip();
    if (!r.digit()) return invalid("expected digits after \".\"");
    int digits = 0;
    while (r.digit()) {
      unsigned d;
      r.number(1, d);
      // Digits past the ninth are read but dropped. Shorter fractions are scaled up below: ".5"
      // gives 5, then eight times ten, 500,000,000.
      if (digits < 9) nanos = nanos * 10 + d;
      ++digits;
    }
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset_seconds = 0;
  const char zone = r.peek();
  if (r.at_end()) return invalid("missing time-zone offset");
  if (zone == 'Z' || zone == 'z') {
    r.skip();
  } else if (zone == '+' || zone == '-') {
    r.skip();
    unsigned oh, om;
    if (!r.number(2, oh) || !r.expect(':') || !r.number(2, om)) return invalid("expected an offset +hh:mm");
    if (oh > 23 || om > 59) return invalid("offset out of range");
    offset_seconds = (zone == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return invalid("expected \"Z\" or an offset");
  }
  if (!r.at_end()) return invalid("unexpected characters after the offset");
  // UtcTime's seconds have no place for a leap second, so :60 becomes the last nanosecond of :59
  // instead of running into the next minute.
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time is ahead of UTC for a positive offset, so 12:00+02:00 gives 10:00Z.
  return UtcTime{local - offset_seconds, nanos};
}

std::string format_rfc3339_millis(UtcTime t) { return format_with_fraction(t, 3); }

std::string format_rfc3339_nanos(UtcTime t) { return format_with_fraction(t, 9); }

std::string format_rfc3339_seconds(UtcTime t) { return format_with_fraction(t, 0); }

// Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 120,000,000 ns prints .120, and
// 1,500 ns needs all nine, .000001500.
std::string format_rfc3339_auto(UtcTime t) {
  if (t.nanos == 0) return format_with_fraction(t, 0);
  if (t.nanos % 1'000'000 == 0) return format_with_fraction(t, 3);
  if (t.nanos % 1'000 == 0) return format_with_fraction(t, 6);
  return format_with_fraction(t, 9);
}

}  // namespace tolvek::base
