// Time, size and duration texts: every time stamp, size and duration the system writes, and the
// RFC 3339 reader. All times are UTC; the calendar is the proleptic Gregorian one without limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/clock.hpp"

namespace quol::util {

using SystemTime = host::clock::Instant;

struct CivilTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  bool operator==(const CivilTime&) const = default;
};

struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  bool operator==(const CivilDate&) const = default;
};

// Unix seconds of an instant; the fraction is dropped toward zero (toward 1970).
std::int64_t unix_seconds(SystemTime time);
std::int64_t now_unix_seconds();
CivilTime civil_from_unix(std::int64_t seconds);
CivilDate civil_from_days(std::int64_t days);
// Days since 1970-01-01 of a date whose month is 1 to 12.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// "2023-11-14T22:13:20Z"
std::string format_rfc3339(SystemTime time);
std::string now_rfc3339();
std::string format_unix_rfc3339(std::int64_t seconds);
// "20231114T221320Z", for folder names.
std::string format_compact_utc(std::int64_t seconds);
// "20231114-221320Z", for savegame backup and report names.
std::string format_stamp_for_name(SystemTime time);
// "2023-11-14 22:13:20Z", for status and report texts.
std::string format_utc_readable(SystemTime time);

// Unix seconds of an RFC 3339 date-time, or nothing when the text is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// The decimal value of text[start, end) when it is a non-empty run of ASCII digits.
std::optional<std::uint64_t> parse_digits(std::string_view text, std::size_t start,
                                          std::size_t end);

// "1023 B", "1.2 KB", "1024.0 KB", "1.0 MB", ... up to TB.
std::string format_size(std::uint64_t bytes);
// "59s", "1m01s", "1h01m", "1d01h".
std::string format_duration(std::uint64_t seconds);

}  // namespace quol::util
