// Calendar and clock encodings of the temporal types: the broken-down record
// tagDateTime, the proleptic Gregorian day numbers (day 0 is 1970-01-01,
// astronomical years: year 0 is 1 BC) and the four conversions between counts
// and fields. The tables are constant; every routine is reentrant. Splitting
// raises 608 (level 3) outside the printable range; building never fails.
#pragma once

#include <cstdint>

struct tagDateTime {
  int32_t year;        // astronomical
  int32_t month;       // 1..12
  int32_t day;         // 1..31
  int32_t wday;        // 0 Sunday .. 6 Saturday; set by date2tm and dt2tm only
  int32_t reserved;
  int32_t secs;        // seconds since midnight
  int32_t usecs;       // microseconds within the second
  int16_t tz_minutes;  // zone offset, minutes east of UTC
  uint8_t has_tz;      // 1 when the parsed text gave the zone
};

// Days in the year before month m at index m-1, 365 (366) at index 12.
extern const int32_t mtod[2][13];
// Days of month m at index m (index 0 unused); February 28.
extern const int32_t month_days[13];
// The weekday names in UTF-8, Sunday first.
extern const char* const week_days2[7];

constexpr int64_t USECS_PER_DAY = 86400000000LL;
constexpr int32_t MSECS_PER_DAY = 86400000;

// Calendar arithmetic range (days and microseconds) and the interval bounds
// the date operators check.
constexpr int32_t CAL_MIN_DAY = -37243047;  // -99998-01-01
constexpr int32_t CAL_MAX_DAY = 35804721;   // 99999-12-31
constexpr int64_t CAL_MIN_USEC = -3217799260800000000LL;
constexpr int64_t CAL_MAX_USEC = 3093527980799999999LL;
constexpr int64_t DS_BOUND_DAYS = 36500000;
constexpr int32_t YM_BOUND_MONTHS = 1200000;

bool is_leap(int64_t year);
// Days of a month of a year (29 for a leap February).
int month_len(int64_t year, int month);

// Splits a day number: year, month, day, wday; secs = usecs = 0. Raises 608
// when the year is above 9999 or the day lies before the cycle arithmetic
// (below -40 896 192).
void date2tm(int32_t days, tagDateTime* tm);
// The day number of year, month, day; nothing is checked (a month outside
// 1..12 counts on into the neighbouring years).
int32_t tm2date(const tagDateTime* tm);
// Splits microseconds since 1970-01-01 00:00:00 (floor rule before 1970).
// Raises 608 as date2tm.
void dt2tm(int64_t usec, tagDateTime* tm);
// ((day number x 86 400) + secs) x 10^6 + usecs; nothing is checked.
int64_t tm2dt(const tagDateTime* tm);

// Floor division and its non-negative remainder.
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// The current year in the server's default zone (the local seconds of
// sys_time).
int32_t current_year();
