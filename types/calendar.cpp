// Day numbers and the broken-down date. Years are counted internally as
// Y = year + 110 000 (a multiple of 400, so the leap rule is unchanged) to
// keep every division on non-negative numbers.
#include "types/calendar.h"

#include <array>
#include <ctime>

#include "server/config.h"
#include "server/error.h"
#include "server/clock.h"
#include "server/err_no.h"

const int32_t mtod[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
const int32_t month_days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* const week_days2[7] = {"星期日", "星期一", "星期二", "星期三",
                                   "星期四", "星期五", "星期六"};

namespace {

constexpr int64_t YEAR_SHIFT = 110000;
constexpr int64_t EPOCH_DAYS = 40896202;  // D(111 970): days before 1970-01-01
constexpr int64_t CYCLE_START = 40896192;  // day count at a 400-year cycle start

struct MonthDay {
  int8_t month, day;
};
// Month and day of each day of the year, normal and leap.
template <int N>
constexpr std::array<MonthDay, N> make_day2md() {
  std::array<MonthDay, N> t{};
  const int32_t* m = mtod[N == 366 ? 1 : 0];
  int mon = 1;
  for (int d = 0; d < N; ++d) {
    while (d >= m[mon]) ++mon;
    t[d] = {static_cast<int8_t>(mon), static_cast<int8_t>(d - m[mon - 1] + 1)};
  }
  return t;
}
constexpr auto day2md = make_day2md<365>();
constexpr auto day2md_rn = make_day2md<366>();

// Days before internal year y.
constexpr int64_t days_before(int64_t y) {
  return y * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400;
}

// Splits an internal day count (days since internal day 0) into the fields.
void split_days(int64_t days, tagDateTime* tm) {
  int64_t n = days - (EPOCH_DAYS - CYCLE_START);
  if (n < 0) qv_raise(ERR_ERROR, err::TIME_VALUE);
  int64_t q400 = n / 146097, r = n % 146097;
  int64_t q100 = r / 36524;
  r %= 36524;
  int64_t q4 = r / 1461;
  r %= 1461;
  int64_t y = 400 * q400 + 100 * q100 + 4 * q4 + r / 365;
  int64_t d0 = days - days_before(y);
  // The candidate may be one year off at the ends of the cycles.
  while (d0 < 0) d0 += is_leap(--y) ? 366 : 365;
  while (d0 >= (is_leap(y) ? 366 : 365)) d0 -= is_leap(y++) ? 366 : 365;
  int64_t year = y - YEAR_SHIFT;
  if (year > 9999) qv_raise(ERR_ERROR, err::TIME_VALUE);
  MonthDay md = is_leap(y) ? day2md_rn[d0] : day2md[d0];
  tm->year = static_cast<int32_t>(year);
  tm->month = md.month;
  tm->day = md.day;
  tm->wday = static_cast<int32_t>(days % 7);
}

int64_t day_number(const tagDateTime* tm) {
  // A month outside 1..12 counts on into the neighbouring years.
  int64_t months = static_cast<int64_t>(tm->year) * 12 + (tm->month - 1);
  int64_t y = floor_div(months, 12) + YEAR_SHIFT;
  int m = static_cast<int>(floor_mod(months, 12));
  return days_before(y) + mtod[is_leap(y) ? 1 : 0][m] + tm->day - 1 - EPOCH_DAYS;
}

}  // namespace

bool is_leap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int month_len(int64_t year, int month) {
  return month == 2 && is_leap(year) ? 29 : month_days[month];
}

void date2tm(int32_t days, tagDateTime* tm) {
  split_days(static_cast<int64_t>(days) + EPOCH_DAYS, tm);
  tm->secs = 0;
  tm->usecs = 0;
}

int32_t tm2date(const tagDateTime* tm) { return static_cast<int32_t>(day_number(tm)); }

void dt2tm(int64_t usec, tagDateTime* tm) {
  // Floor division instead of the epoch offset keeps every count in 64 bits.
  int64_t days = floor_div(usec, USECS_PER_DAY);
  int64_t rest = floor_mod(usec, USECS_PER_DAY);
  split_days(days + EPOCH_DAYS, tm);
  tm->secs = static_cast<int32_t>(rest / 1000000);
  tm->usecs = static_cast<int32_t>(rest % 1000000);
}

int64_t tm2dt(const tagDateTime* tm) {
  return (day_number(tm) * 86400 + tm->secs) * 1000000 + tm->usecs;
}

int32_t current_year() {
  // Today in the session's zone; a test may freeze the server's clock.
  int64_t secs = sys_time.load(std::memory_order_relaxed) - g_sys_timez + session_timez();
  tagDateTime tm{};
  date2tm(static_cast<int32_t>(floor_div(secs, 86400)), &tm);
  return tm.year;
}
