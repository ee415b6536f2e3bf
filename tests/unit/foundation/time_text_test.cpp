/*
 * Pins the conversions between Unix seconds, calendar dates and printed text, along with the texts
 * for sizes and durations. Instants are formatted in four layouts and RFC 3339 text is parsed back
 * to seconds. Most expected values are written out as literals, so a change of layout or rounding
 * shows up as a failed row.
 */
#include "manage/foundation/time_text.hpp"

#include <gtest/gtest.h>

namespace quol::util {
namespace {

// At -1 the day must be rounded down, not towards zero, to land on 1969-12-31. Years are padded to
// four characters with the sign included, "-001", and grow to five digits from 10000 on.
TEST(TimeTexts, FormatInstants) {
  struct Case {
    std::int64_t seconds;
    const char* rfc3339;
    const char* compact;
    const char* stamp;
    const char* readable;
  } cases[] = {
      {1700000000, "2023-11-14T22:13:20Z", "20231114T221320Z", "20231114-221320Z",
       "2023-11-14 22:13:20Z"},
      {0, "1970-01-01T00:00:00Z", "19700101T000000Z", "19700101-000000Z", "1970-01-01 00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z", "19691231T235959Z", "19691231-235959Z", "1969-12-31 23:59:59Z"},
      {951868799, "2000-02-29T23:59:59Z", "20000229T235959Z", "20000229-235959Z",
       "2000-02-29 23:59:59Z"},
      {951868800, "2000-03-01T00:00:00Z", "20000301T000000Z", "20000301-000000Z",
       "2000-03-01 00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z", "99991231T235959Z", "99991231-235959Z",
       "9999-12-31 23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z", "100000101T000000Z", "100000101-000000Z",
       "10000-01-01 00:00:00Z"},
      {-62198755200, "-001-01-01T00:00:00Z", "-0010101T000000Z", "-0010101-000000Z",
       "-001-01-01 00:00:00Z"},
  };
  for (const auto& c : cases) {
    SystemTime time{c.seconds, 0};
    EXPECT_EQ(format_unix_rfc3339(c.seconds), c.rfc3339);
    EXPECT_EQ(format_rfc3339(time), c.rfc3339);
    EXPECT_EQ(format_compact_utc(c.seconds), c.compact);
    EXPECT_EQ(format_stamp_for_name(time), c.stamp);
    EXPECT_EQ(format_utc_readable(time), c.readable);
  }
}

// The nanoseconds count forward from the seconds, so {-1, 500'000'000} is -0.5 s and gives 0,
// while {-2, 1} is just above -2 s and gives -1.
TEST(TimeTexts, SubSecondPartsRoundTowardEpoch) {
  EXPECT_EQ(unix_seconds({5, 999'999'999}), 5);
  EXPECT_EQ(unix_seconds({-1, 500'000'000}), 0);  // half a second before 1970
  EXPECT_EQ(unix_seconds({-2, 1}), -1);
  EXPECT_EQ(unix_seconds({-2, 0}), -2);
}

// Shifting the seconds by an offset before dividing could overflow at these ends. Only month and
// second are checked for range.
TEST(TimeTexts, ExtremeSecondsHaveDates) {
  for (std::int64_t s : {INT64_MIN, INT64_MAX, INT64_MIN + 1}) {
    const CivilTime t = civil_from_unix(s);
    EXPECT_GE(t.month, 1u);
    EXPECT_LE(t.month, 12u);
    EXPECT_LT(t.second, 60u);
  }
}

// The range reaches about 2190 years to either side of 1970, so it crosses year 0 and several
// 400-year leap cycles. The step of 97 days lands on varied days and months.
TEST(TimeTexts, DaysRoundTrip) {
  for (std::int64_t days = -800000; days <= 800000; days += 97) {
    const CivilDate d = civil_from_days(days);
    EXPECT_EQ(days_from_civil(d.year, d.month, d.day), days);
  }
}

TEST(TimeTexts, ClockCanBeFixed) {
  host::clock::FixedClock fixed({1700000000, 0});
  EXPECT_EQ(now_rfc3339(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(now_unix_seconds(), 1700000000);
}

// The offset is subtracted: 12:00 at +01:00 is 11:00 UTC, hence base - 3600. A fraction is
// dropped, and second 60 counts as the first second of the next minute, here 2017-01-01T00:00:00Z.
TEST(Rfc3339, Accepts) {
  const std::int64_t base = 1709208000;  // 2024-02-29T12:00:00Z
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2024-02-29T12:00:00Z", base},
      {"2024-02-29t12:00:00z", base},
      {"2024-02-29 12:00:00Z", base},
      {"2024-02-29T12:00:00.5Z", base},
      {"2024-02-29T12:00:00.123456789Z", base},
      {"2024-02-29T12:00:00+01:00", base - 3600},
      {"2024-02-29T12:00:00-00:30", base + 1800},
      {"2016-12-31T23:59:60Z", 1483228800},
      {"1970-01-01T00:00:00Z", 0},
      {"0000-03-01T00:00:00Z", days_from_civil(0, 3, 1) * 86400},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_rfc3339(text), std::optional<std::int64_t>(expected)) << text;
  }
}

// Day 29 is refused in February 2023 because the day is checked against the month and year. Second
// 61 fails although 60 is accepted, and a text without a zone is never taken as UTC.
TEST(Rfc3339, Refuses) {
  const char* cases[] = {
      "2024-02-29T12:00:00",       "2024-02-29T12:00:00+0100", "2024-02-29T12:00:00+01",
      "2024-02-29X12:00:00Z",      "2024-2-29T12:00:00Z",      "2024-02-29T12:00:00.Z",
      "2024-02-29T12:00:00.5",     "2024-02-29T12:00:00Z ",    "2023-02-29T12:00:00Z",
      "2024-04-31T12:00:00Z",      "2024-02-29T24:00:00Z",     "2024-02-29T12:60:00Z",
      "2024-02-29T12:00:61Z",      "2024-00-10T12:00:00Z",     "2024-02-00T12:00:00Z",
      "+024-02-29T12:00:00Z",      "2024-02-29T12:00:00+24:00", "2024-02-29T12:00:00+01:60",
      "",                          "2024-02-29T12:00:00Zjunk", "2024-02-29T1\xc3\xa9:00:00Z",
  };
  for (const char* text : cases) EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
}

// The two numbers are a start and an end that is not included: 1 to 4 of "a123b" is "123". An
// empty range, an end past the text and a sign all give no value.
TEST(ParseDigits, NeedsDigitsOnCharacterBoundaries) {
  EXPECT_EQ(parse_digits("a123b", 1, 4), 123u);
  EXPECT_EQ(parse_digits("123", 0, 0), std::nullopt);
  EXPECT_EQ(parse_digits("12", 0, 3), std::nullopt);
  EXPECT_EQ(parse_digits("+1", 0, 2), std::nullopt);
  EXPECT_EQ(parse_digits("1\xc3\xa9", 0, 2), std::nullopt);  // end inside "é"
}

// 1280 bytes are 1.25 KB and become 1.2, 1792 are 1.75 and become 1.8. The unit is chosen before
// rounding, so 1048575 stays in KB as 1024.0. TB is the last unit, so larger sizes just grow in
// number.
TEST(Sizes, UseOneDecimalWithTiesToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
      {1280, "1.2 KB"},     {1536, "1.5 KB"},        {1792, "1.8 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},   {1073741824, "1.0 GB"},
      {1099511627776ull, "1.0 TB"}, {1125899906842624ull, "1024.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// From one minute up, the two largest units are shown and the rest is cut, not rounded: 172799 s
// is 1d 23h 59m 59s and prints "1d23h". The second unit always has two digits.
TEST(Durations, DropTheSmallestUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0s"},       {59, "59s"},       {60, "1m00s"},     {61, "1m01s"},
      {3599, "59m59s"}, {3600, "1h00m"},  {3660, "1h01m"},   {86399, "23h59m"},
      {86400, "1d00h"}, {90000, "1d01h"}, {172799, "1d23h"}, {864000, "10d00h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text);
}

}  // namespace
}  // namespace quol::util
