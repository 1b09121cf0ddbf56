// The schedule-rule parser and the next-run-time computation of jobs. The
// computation walks the grid of the rule's periods from the previous run
// (so missed points are skipped, never queued up) and, inside a period,
// tries the selected days and the BYHOUR/BYMINUTE/BYSECOND lists in their
// written order. A day search that finds nothing goes on through a whole
// calendar cycle and then answers JOB_NO_RUN, never a time that is always due.
#include "pl/job/job_rule.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/err_no.h"
#include "server/error.h"
#include "types/calendar.h"

namespace {

// ---- Parsing.

std::string trim(const std::string& s) {
  // Text of blanks alone ends with b equal to e and gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Empty pieces are kept: "A;" gives "A" and "", and an empty text gives one empty piece. The rule
// parser skips such pieces, while the value lists refuse them.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = s.find(sep, b);
    out.push_back(trim(s.substr(b, e == std::string::npos ? std::string::npos : e - b)));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// A whole decimal number with an optional sign.
bool parse_int(const std::string& s, long* out) {
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // A sign alone is no number. Nine digits at most keep the value within 32 bits, so strtol cannot
  // overflow and the later casts to int32_t lose nothing.
  if (i == s.size() || s.size() - i > 9) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (!isdigit(static_cast<unsigned char>(s[j]))) return false;
  *out = strtol(s.c_str(), nullptr, 10);
  return true;
}

[[noreturn]] void bad(int number) { qv_raise(ERR_ERROR, number); }

// Numbers lo..hi (zero excluded when no_zero), at most max_items of them.
std::vector<int32_t> int_list(const std::string& v, long lo, long hi, bool no_zero, size_t max_items, int err_no) {
  std::vector<int32_t> out;
  for (const std::string& item : split(v, ',')) {
    long n = 0;
    if (!parse_int(item, &n) || n < lo || n > hi || (no_zero && n == 0)) bad(err_no);
    out.push_back(static_cast<int32_t>(n));
  }
  // Repeated numbers are kept and count towards the limit.
  if (out.size() > max_items) bad(err_no);
  return out;
}

const char* const kMonthNames[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                     "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const kDayNames[7] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};

// Index of a full name or its three-letter abbreviation; -1 when none.
int name_index(const std::string& w, const char* const* names, int n) {
  // Only the full name or exactly three letters match: "MAR" and "MARCH" give 2, "MARC" gives -1.
  // The caller must pass upper case.
  for (int i = 0; i < n; ++i)
    if (w == names[i] || (w.size() == 3 && strncmp(names[i], w.c_str(), 3) == 0)) return i;
  return -1;
}

std::vector<int32_t> month_list(const std::string& v) {
  std::vector<int32_t> out;
  for (const std::string& item : split(v, ',')) {
    long n = 0;
    int named = name_index(upper(item), kMonthNames, 12);
    if (named >= 0)
      n = named + 1;
    else if (!parse_int(item, &n) || n < 1 || n > 12)
      bad(1092);
    out.push_back(static_cast<int32_t>(n));
  }
  return out;
}

// [+-][n]WEEKDAY; the ordinal is 1 when no number is written.
std::vector<int32_t> day_list(const std::string& v) {
  std::vector<int32_t> out;
  for (const std::string& raw : split(v, ',')) {
    std::string item = upper(raw);
    size_t i = 0;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) ++i;
    while (i < item.size() && isdigit(static_cast<unsigned char>(item[i]))) ++i;
    long ord = 1;
    // The text before the name must be a whole number when there is any, so "+MON" is refused for
    // its bare sign.
    if (i > 0 && (!parse_int(item.substr(0, i), &ord) || ord == 0)) bad(1097);
    int wd = name_index(trim(item.substr(i)), kDayNames, 7);
    if (wd < 0) bad(1097);
    // The ordinal goes in the upper 16 bits and the weekday, Sunday being 0, in the lower ones.
    // "2TUE" becomes (2 << 16) | 2, which ordinal_of and weekday_of take apart again.
    out.push_back(static_cast<int32_t>((ord << 16) | wd));
  }
  return out;
}

// MMDD numbers: a month and a day of it (29 February allowed).
std::vector<int32_t> date_list(const std::string& v) {
  std::vector<int32_t> out;
  for (long n : int_list(v, 101, 1231, true, 366, 1095)) {
    int m = static_cast<int>(n / 100), d = static_cast<int>(n % 100);
    // Year 2000 is a leap year, so 229 passes here, and days_of_year drops it in years without
    // that day. 230 is refused: month 2, day 30.
    if (m < 1 || m > 12 || d < 1 || d > month_len(2000, m)) bad(1095);
    out.push_back((m << 16) | d);
  }
  return out;
}

// The shift of a signed value keeps the sign, so "-1FRI" reads back as ordinal -1 and weekday 5.
int32_t ordinal_of(int32_t e) { return e >> 16; }
int32_t weekday_of(int32_t e) { return e & 0xFFFF; }

// ---- Calendar.

constexpr int64_t kDay = 86400;
// Keeps the dividend positive: 1970-01-01 (day 0) is a Thursday.
constexpr int64_t kWeekBias = 40896202;
// The last day the calendar functions handle (9999-12-31).
constexpr int64_t kLastDay = 2932896;

// Day 0 gives 40896202 % 7 = 4, Thursday with Sunday as 0. Weeks therefore start on Sunday, and
// week_of numbers them without a break across months and years.
int weekday(int64_t d) { return static_cast<int>((d + kWeekBias) % 7); }
int64_t week_of(int64_t d) { return (d + kWeekBias) / 7; }
int64_t sunday_of(int64_t w) { return 7 * w - kWeekBias; }
// The remainder of a negative number is negative in C++, hence the second step: -3 gives 4.
int mod7(int64_t v) { return static_cast<int>(((v % 7) + 7) % 7); }

int64_t date_of(int64_t y, int m, int d) {
  tagDateTime tm{};
  tm.year = static_cast<int32_t>(y);
  tm.month = m;
  tm.day = d;
  return tm2date(&tm);
}

void split_day(int64_t d, int64_t* year, int* month) {
  tagDateTime tm{};
  date2tm(static_cast<int32_t>(d), &tm);
  *year = tm.year;
  *month = tm.month;
}

using Days = std::vector<int64_t>;

// Adds the chosen days of week w that lie within lo..hi, or its Sunday when BYDAY is empty. Only
// the weekday of an entry counts here, not its ordinal. Walking j from Sunday yields ascending
// days and names a repeated weekday once.
void days_of_week(const JobSchedule& s, int64_t w, int64_t lo, int64_t hi, Days& out) {
  int64_t sun = sunday_of(w);
  if (s.by_day.empty()) {
    if (sun >= lo && sun <= hi) out.push_back(sun);
    return;
  }
  for (int j = 0; j < 7; ++j) {
    bool named = std::any_of(s.by_day.begin(), s.by_day.end(), [j](int32_t e) { return weekday_of(e) == j; });
    if (named && sun + j >= lo && sun + j <= hi) out.push_back(sun + j);
  }
}

// The n-th weekday wd of first..last (n < 0 counts back from last; 0 every one).
void nth_weekdays(const std::vector<int32_t>& by_day, int64_t first, int64_t last, Days& out) {
  int wf = weekday(first), wl = weekday(last);
  for (int32_t e : by_day) {
    int64_t n = ordinal_of(e);
    int wd = weekday_of(e);
    if (n > 0) {
      // With the first day a Wednesday (3), the second Monday (1) is first + mod7(-2) + 7 = first
      // + 12, the 13th of a month. An ordinal the span is too short for adds nothing.
      int64_t d = first + mod7(wd - wf) + 7 * (n - 1);
      if (d <= last) out.push_back(d);
    } else if (n < 0) {
      // With the last day a Wednesday (3), "-1FRI" is last - mod7(-2) + 0 = last - 5.
      int64_t d = last - mod7(wl - wd) + 7 * (n + 1);
      if (d >= first) out.push_back(d);
    } else {
      for (int64_t d = first + mod7(wd - wf); d <= last; d += 7) out.push_back(d);
    }
  }
}

// Here mi counts months as 12 * year + month - 1, so March 2024 is 24290. The first list that is
// not empty selects the days and the ones after it are ignored; with none, the first of the month
// is taken.
void days_of_month(const JobSchedule& s, int64_t mi, Days& out) {
  int64_t y = mi / 12;
  int m = static_cast<int>(mi % 12) + 1;
  int64_t first = date_of(y, m, 1);
  int64_t last = first + month_len(y, m) - 1;
  if (!s.by_monthday.empty()) {
    for (int32_t e : s.by_monthday) {
      // Days the month lacks are dropped, not moved: 31 adds nothing in April. Negative numbers
      // count from the end, -1 being the last day.
      if (e > 0 && first + e - 1 <= last) out.push_back(first + e - 1);
      if (e < 0 && last + e + 1 >= first) out.push_back(last + e + 1);
    }
  } else if (!s.by_weekno.empty()) {
    // Week 1 is the week holding the first of the month, and the days are clipped to the month.
    // Without BYDAY that week's Sunday counts, so week 1 adds nothing when its Sunday belongs to
    // the month before.
    for (int32_t k : s.by_weekno) days_of_week(s, week_of(first) + k - 1, first, last, out);
  } else if (!s.by_day.empty()) {
    nth_weekdays(s.by_day, first, last, out);
  } else {
    out.push_back(first);
  }
}

// As in days_of_month, the first list that is not empty decides. BYMONTH hands each month on to
// days_of_month, where BYMONTHDAY, BYWEEKNO or BYDAY can then narrow it down.
void days_of_year(const JobSchedule& s, int64_t y, Days& out) {
  int64_t first = date_of(y, 1, 1);
  int64_t last = date_of(y + 1, 1, 1) - 1;
  if (!s.by_date.empty()) {
    for (int32_t e : s.by_date) {
      int m = e >> 16, d = e & 0xFFFF;
      // 29 February is kept only in leap years.
      if (d <= month_len(y, m)) out.push_back(date_of(y, m, d));
    }
  } else if (!s.by_yearday.empty()) {
    for (int32_t e : s.by_yearday)
      if (first + e - 1 <= last) out.push_back(first + e - 1);
  } else if (!s.by_month.empty()) {
    for (int32_t m : s.by_month) days_of_month(s, 12 * y + m - 1, out);
  } else if (!s.by_weekno.empty()) {
    for (int32_t k : s.by_weekno) days_of_week(s, week_of(first) + k - 1, first, last, out);
  } else if (!s.by_day.empty()) {
    nth_weekdays(s.by_day, first, last, out);
  } else {
    out.push_back(first);
  }
}

// ---- Times within a day; 0 means none left at or after t0.

int64_t minute_level(const JobSchedule& s, int64_t minute, int64_t t0) {
  // Without BYSECOND only second 0 of the minute counts, so a minute already begun has nothing
  // left.
  if (s.by_second.empty()) return 60 * minute >= t0 ? 60 * minute : 0;
  // The first listed second still ahead is taken, not the smallest: for "30,10" and t0 at second 5
  // the answer is second 30.
  for (int32_t sec : s.by_second)
    if (60 * minute + sec >= t0) return 60 * minute + sec;
  return 0;
}

int64_t hour_level(const JobSchedule& s, int64_t hour, int64_t t0) {
  int64_t m1 = floor_div(t0, 60);
  if (s.by_minute.empty()) return m1 > 60 * hour ? 0 : minute_level(s, 60 * hour, t0);
  for (int32_t m : s.by_minute) {
    if (60 * hour + m < m1) continue;
    // The minute of t0 itself may have no second left; the next listed minute is then tried.
    if (int64_t r = minute_level(s, 60 * hour + m, t0)) return r;
  }
  return 0;
}

int64_t day_level(const JobSchedule& s, int64_t day, int64_t t0) {
  int64_t h1 = floor_div(t0, 3600);
  if (s.by_hour.empty()) return h1 > 24 * day ? 0 : hour_level(s, 24 * day, t0);
  // The parser admits hour 24, which comes out here as hour 0 of the following day.
  for (int32_t h : s.by_hour) {
    if (24 * day + h < h1) continue;
    if (int64_t r = hour_level(s, 24 * day + h, t0)) return r;
  }
  return 0;
}

// The first grid period (p0 + k*n) not before p1.
int64_t grid_period(int64_t p0, int64_t p1, int64_t n) {
  // With p0 = 10 and n = 3, p1 = 17 gives 10 + 2 * 3 = 16, which is too early, so 19; p1 = 16
  // gives 16 itself. Needs n above 0.
  int64_t p = p0 + floor_div(p1 - p0, n) * n;
  return p < p1 ? p + n : p;
}

// MINUTELY, HOURLY, DAILY.
int64_t next_in_units(const JobSchedule& s, int64_t last, int64_t t0, int64_t unit) {
  int64_t n = s.interval;
  int64_t p = grid_period(floor_div(last, unit), floor_div(t0, unit), n);
  // Two periods are enough: the first may have begun before t0 and have no time left, but the next
  // lies wholly after it. DAILY with interval 2 and BYHOUR=9, last run on day 100 at 9:00, finds
  // nothing more on day 100 and answers day 102 at 9:00.
  for (int k = 0; k < 2; ++k, p += n) {
    int64_t r = unit == 60 ? minute_level(s, p, t0) : unit == 3600 ? hour_level(s, p, t0) : day_level(s, p, t0);
    if (r > 0) return r;
  }
  return JOB_NO_RUN;
}

// YEARLY, MONTHLY, WEEKLY: the selected days of the grid's periods, in
// ascending order, through one calendar cycle of periods.
int64_t next_in_days(const JobSchedule& s, int64_t last, int64_t t0) {
  int64_t d0 = floor_div(last, kDay), d1 = floor_div(t0, kDay);
  if (d1 > kLastDay) return JOB_NO_RUN;
  int64_t n = s.interval;
  int64_t p0, p1, cycle;
  if (s.kind == FREQ_WEEKLY) {
    // Each week offers the same weekdays, so a few periods suffice. Dates and weekdays repeat
    // after 400 years, or 4800 months, which bounds the search for the other two kinds.
    p0 = week_of(d0), p1 = week_of(d1), cycle = 2;
  } else {
    int64_t y0, y1;
    int m0, m1;
    // A very early previous run is raised to this bound, which also keeps the day within the
    // int32_t that split_day casts to.
    split_day(std::max<int64_t>(d0, -kLastDay), &y0, &m0);
    split_day(d1, &y1, &m1);
    if (s.kind == FREQ_YEARLY)
      p0 = y0, p1 = y1, cycle = 400;
    else
      p0 = 12 * y0 + m0 - 1, p1 = 12 * y1 + m1 - 1, cycle = 4800;
  }
  int64_t p = grid_period(p0, p1, n);
  Days days;
  // The extra round makes up for the first period, whose days may partly lie before t0.
  for (int64_t k = 0; k <= cycle; ++k, p += n) {
    days.clear();
    if (s.kind == FREQ_WEEKLY) {
      if (sunday_of(p) > kLastDay) break;
      days_of_week(s, p, INT64_MIN, INT64_MAX, days);
    } else if (s.kind == FREQ_MONTHLY) {
      if (p / 12 > 9999) break;
      days_of_month(s, p, days);
    } else {
      if (p > 9999) break;
      days_of_year(s, p, days);
    }
    // The lists may be written in any order, while the first hit below must be the earliest day.
    // Repeated days do no harm.
    std::sort(days.begin(), days.end());
    for (int64_t d : days) {
      if (d < d1) continue;
      // Today's times may be used up; the search then moves on to the next selected day.
      if (int64_t r = day_level(s, d, t0)) return r;
    }
  }
  return JOB_NO_RUN;
}

}  // namespace

void parse_job_sched_str(const char* rule, JobSchedule* out) {
  if (!rule) bad(1088);
  // Filled apart from *out, which stays untouched when a part of the rule is refused. A name
  // written twice replaces its earlier value.
  JobSchedule s;
  bool any = false, has_freq = false;
  for (const std::string& item : split(rule, ';')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) bad(1088);
    std::string name = upper(trim(item.substr(0, eq)));
    std::string value = trim(item.substr(eq + 1));
    any = true;
    if (name == "FREQ") {
      static const char* const kFreqs[] = {"YEARLY",   "MONTHLY",  "WEEKLY",   "DAILY",
                                           "HOURLY",   "MINUTELY", "SECONDLY", "ONCE"};
      std::string v = upper(value);
      s.kind = FREQ_NONE;
      // The kind is the position in kFreqs plus one, so the table must keep the order of the FREQ_
      // values.
      for (int i = 0; i < 8; ++i)
        if (v == kFreqs[i]) s.kind = i + 1;
      if (s.kind == FREQ_NONE) bad(1089);
      has_freq = true;
    } else if (name == "INTERVAL") {
      long n = 0;
      if (!parse_int(value, &n) || n < 0 || n > 999) bad(1090);
      // Zero counts as 1, since the interval is used as a divisor when the grid is walked.
      s.interval = n == 0 ? 1 : static_cast<int32_t>(n);
    } else if (name == "PERIODS") {
      long n = 0;
      if (!parse_int(value, &n) || n < 0) bad(1091);
      s.periods = static_cast<int32_t>(n);
    } else if (name == "BYMONTH") {
      s.by_month = month_list(value);
    } else if (name == "BYWEEKNO") {
      s.by_weekno = int_list(value, 1, 53, true, 53, 1093);
    } else if (name == "BYYEARDAY") {
      s.by_yearday = int_list(value, 1, 366, true, 366, 1094);
    } else if (name == "BYDATE") {
      s.by_date = date_list(value);
    } else if (name == "BYMONTHDAY") {
      s.by_monthday = int_list(value, -31, 31, true, 62, 1096);
    } else if (name == "BYDAY") {
      s.by_day = day_list(value);
    } else if (name == "BYHOUR") {
      s.by_hour = int_list(value, 0, 24, false, 25, 1098);
    } else if (name == "BYMINUTE") {
      s.by_minute = int_list(value, 0, 59, false, 60, 1099);
    } else if (name == "BYSECOND") {
      s.by_second = int_list(value, 0, 59, false, 60, 1100);
    } else if (name == "BYSETPOS") {
      s.by_setpos = int_list(value, -366, 366, true, 100, 1101);
    } else if (name == "BYPERIOD") {
      s.by_period = int_list(value, -366, 366, true, 59, 1110);
    } else {
      bad(1111);
    }
  }
  if (!any) bad(1088);
  if (!has_freq) bad(1089);
  // Ordinals: +-1 with YEARLY and WEEKLY, +-1..53 with MONTHLY.
  int32_t max_ord = s.kind == FREQ_MONTHLY ? 53 : 1;
  // Checked after the loop because FREQ may be written after BYDAY: the limit depends on the final
  // kind.
  for (int32_t e : s.by_day)
    if (ordinal_of(e) > max_ord || ordinal_of(e) < -max_ord) bad(1097);
  if (s.kind == FREQ_MONTHLY)
    for (int32_t k : s.by_weekno)
      if (k > 5) bad(1093);
  *out = std::move(s);
}

int64_t compute_next_runtime(int64_t last, const JobSchedule& s, int64_t now) {
  // The answer must lie after the previous run and not before now; a point exactly at now is still
  // due.
  int64_t t0 = last >= now ? last + 1 : now;
  int64_t n = s.interval > 0 ? s.interval : 1;
  switch (s.kind) {
    // Rounds up to the grid counted from the last run: last 100, now 125 and n 10 give 100 + (25 +
    // 9) / 10 * 10 = 130. The BY lists play no part here.
    case FREQ_SECONDLY: return last + (t0 - last + n - 1) / n * n;
    case FREQ_MINUTELY: return next_in_units(s, last, t0, 60);
    case FREQ_HOURLY: return next_in_units(s, last, t0, 3600);
    case FREQ_DAILY: return next_in_units(s, last, t0, kDay);
    case FREQ_YEARLY:
    case FREQ_MONTHLY:
    case FREQ_WEEKLY: return next_in_days(s, last, t0);
    // ONCE has no further run to compute.
    default: return JOB_NO_RUN;
  }
}
