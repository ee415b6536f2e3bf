/*
 * Converts between seconds since 1970-01-01 UTC and calendar dates, and turns times, sizes and
 * durations into text. The formatters for dates pass through `format_civil`, which splits the
 * seconds with `civil_from_unix` and `civil_from_days`; they differ only in separators.
 * `parse_rfc3339` goes the other way through `days_from_civil`, then converts back to catch dates
 * that do not exist. Fractions of a second are dropped in both directions.
 */
#include "manage/foundation/time_text.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace quol::util {

namespace {

// Rounds towards negative infinity, where C++ division rounds towards zero: -1 by 86400 gives -1,
// not 0, so the second before 1970 falls on the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The year padded to four characters, a negative year with its sign before the zeros.
std::string year_text(std::int64_t year) {
  if (year < 0) return fmt::format("-{:03}", -year);
  return fmt::format("{:04}", year);
}

std::string format_civil(std::int64_t seconds, std::string_view date_sep, std::string_view mid,
                         std::string_view time_sep) {
  const CivilTime t = civil_from_unix(seconds);
  return fmt::format("{}{}{:02}{}{:02}{}{:02}{}{:02}{}{:02}Z", year_text(t.year), date_sep,
                     t.month, date_sep, t.day, mid, t.hour, time_sep, t.minute, time_sep,
                     t.second);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int64_t unix_seconds(SystemTime time) {
  // Drops the fraction towards zero for times before 1970: -2 seconds with 500000000 nanos, which
  // is -1.5 s, gives -1.
  if (time.seconds < 0 && time.nanos > 0) return time.seconds + 1;
  return time.seconds;
}

std::int64_t now_unix_seconds() {
  return unix_seconds(host::clock::now());
}

CivilDate civil_from_days(std::int64_t days) {
  // Eras of 400 years (146097 days) starting on March 1 of a year divisible by 400. The day
  // count is widened so that every 64-bit count of seconds has a date.
  const __int128 z = static_cast<__int128>(days) + 719468;
  // Subtracting 146096 first makes the division round down for days before the first era: z = -1
  // gives era -1, and the day of the era below stays within 0 to 146096.
  const __int128 era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = static_cast<std::int64_t>(z - era * 146097);
  // Takes the leap days out before dividing by 365, which gives a year of the era from 0 to 399.
  // For day 0 (1970-01-01) z is 719468, era 4, doe 135080 and yoe 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year; (153 * mp + 2) /
  // 5 is the number of days before month mp. Day 0 has doy 306, so mp is 10 and the date is
  // January 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 1600 + 1 = 1970.
  const auto year = static_cast<std::int64_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return CivilDate{year, month, day};
}

// The inverse of `civil_from_days`, with the same years starting in March. The day is not checked
// against the month: February 29 of 2023 counts on to March 1, which `parse_rfc3339` relies on to
// detect it.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime civil_from_unix(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  std::int64_t secs_of_day = seconds % 86400;
  // The remainder takes the sign of `seconds`: -1 becomes 86399, which with day -1 reads
  // 1969-12-31 23:59:59.
  if (secs_of_day < 0) secs_of_day += 86400;
  const CivilDate date = civil_from_days(days);
  return CivilTime{date.year,
                   date.month,
                   date.day,
                   static_cast<std::uint32_t>(secs_of_day / 3600),
                   static_cast<std::uint32_t>((secs_of_day / 60) % 60),
                   static_cast<std::uint32_t>(secs_of_day % 60)};
}

std::string format_rfc3339(SystemTime time) {
  return format_unix_rfc3339(unix_seconds(time));
}

std::string now_rfc3339() {
  return format_rfc3339(host::clock::now());
}

std::string format_unix_rfc3339(std::int64_t seconds) {
  return format_civil(seconds, "-", "T", ":");
}

std::string format_compact_utc(std::int64_t seconds) {
  return format_civil(seconds, "", "T", "");
}

// Second 0 gives "19700101-000000Z", without the colons of the readable forms.
std::string format_stamp_for_name(SystemTime time) {
  return format_civil(unix_seconds(time), "", "-", "");
}

std::string format_utc_readable(SystemTime time) {
  return format_civil(unix_seconds(time), "-", " ", ":");
}

std::optional<std::uint64_t> parse_digits(std::string_view text, std::size_t start,
                                          std::size_t end) {
  // An empty range is refused rather than read as 0.
  if (start >= end || end > text.size()) return std::nullopt;
  // Both positions must lie on character boundaries: not on a UTF-8 continuation byte.
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  if (continuation(start) || continuation(end)) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    // Keeps `value * 10 + 9` within 64 bits whatever the next digit is, so the largest number read
    // is 18446744073709551609.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  // The shortest form, "2024-01-02T03:04:05Z", has 20 characters, so the fixed positions up to 19
  // can be read without further checks.
  if (text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (text[13] != ':' || text[16] != ':') return std::nullopt;
  const auto year = parse_digits(text, 0, 4);
  const auto month = parse_digits(text, 5, 7);
  const auto day = parse_digits(text, 8, 10);
  const auto hour = parse_digits(text, 11, 13);
  const auto minute = parse_digits(text, 14, 16);
  const auto second = parse_digits(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t digits_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    // A dot needs at least one digit after it, and a zone must follow, which keeps `text[pos]`
    // below in range.
    if (pos == digits_start || pos == text.size()) return std::nullopt;
  }

  std::int64_t offset = 0;
  const char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    if (pos + 1 != text.size()) return std::nullopt;
  } else if (zone == '+' || zone == '-') {
    // Exactly six characters must remain, as in "+02:00".
    if (text.size() - pos != 6 || text[pos + 3] != ':') return std::nullopt;
    const auto hh = parse_digits(text, pos + 1, pos + 3);
    const auto mm = parse_digits(text, pos + 4, pos + 6);
    if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
    offset = static_cast<std::int64_t>(*hh * 3600 + *mm * 60);
    // Local time east of UTC is ahead of it, so its offset is taken away: 12:00+02:00 is 10:00
    // UTC, an offset of -7200.
    if (zone == '+') offset = -offset;
  } else {
    return std::nullopt;
  }

  const auto y = static_cast<std::int64_t>(*year);
  const auto mo = static_cast<std::uint32_t>(*month);
  const auto d = static_cast<std::uint32_t>(*day);
  const std::int64_t days = days_from_civil(y, mo, d);
  // Days up to 31 passed the range check for every month; 2023-02-29 comes back as 2023-03-01 and
  // is refused here.
  if (civil_from_days(days) != CivilDate{y, mo, d}) return std::nullopt;
  return static_cast<std::int64_t>(*second) + offset + static_cast<std::int64_t>(*hour) * 3600 +
         static_cast<std::int64_t>(*minute) * 60 + days * 86400;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The bound on `unit` keeps the index inside `kUnits`, so larger sizes stay in TB; 1536 bytes
  // give "1.5 KB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  // printf rounds the exact binary value to nearest, ties to even (1.25 -> 1.2, 1.75 -> 1.8).
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

// Shows at most two units and cuts off the rest: 3725 seconds give "1h02m", and 90061 give
// "1d01h".
std::string format_duration(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  if (seconds < 86400) return fmt::format("{}h{:02}m", seconds / 3600, (seconds % 3600) / 60);
  return fmt::format("{}d{:02}h", seconds / 86400, (seconds % 86400) / 3600);
}

}  // namespace quol::util
