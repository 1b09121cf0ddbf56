// Schedule rules of jobs: the parser of rule texts such as
// "FREQ=DAILY;BYHOUR=9,18;" and the computation of a rule's next run time.
// Both are pure: the parser raises its numbered errors (level 3) and the
// computation takes the current time as an argument. Times are seconds since
// 1970-01-01 on the server's zone-adjusted clock; days have 86,400 seconds.
#pragma once

#include <cstdint>
#include <vector>

// A rule's frequency; FREQ_NONE is a cleared schedule (no further run).
enum JobFreq : int32_t {
  FREQ_NONE = 0,
  FREQ_YEARLY = 1,
  FREQ_MONTHLY = 2,
  FREQ_WEEKLY = 3,
  FREQ_DAILY = 4,
  FREQ_HOURLY = 5,
  FREQ_MINUTELY = 6,
  FREQ_SECONDLY = 7,
  FREQ_ONCE = 8,
};

// "No further run": the entry stays at the end of the queue.
constexpr int64_t JOB_NO_RUN = INT64_MAX;

// A parsed rule. Lists keep the written order and duplicates.
struct JobSchedule {
  int32_t kind = FREQ_NONE;
  int32_t interval = 1;  // 1..999
  int32_t periods = 0;
  std::vector<int32_t> by_month;     // 1..12
  std::vector<int32_t> by_weekno;    // 1..53 (1..5 with MONTHLY)
  std::vector<int32_t> by_yearday;   // 1..366
  std::vector<int32_t> by_date;      // (month << 16) | day, written MMDD
  std::vector<int32_t> by_monthday;  // +-1..31, negative from the month's end
  std::vector<int32_t> by_day;       // (ordinal << 16) | weekday (0 Sunday)
  std::vector<int32_t> by_hour;      // 0..24
  std::vector<int32_t> by_minute;    // 0..59
  std::vector<int32_t> by_second;    // 0..59
  std::vector<int32_t> by_setpos;    // carried, not used
  std::vector<int32_t> by_period;    // carried, not used
};

// Parses `rule` (items "NAME=value[,value...]" separated by ';', names and
// words compared without regard to case) into `out`, which is replaced
// whole. Raises at level 3: 1088 an item without '=' or an empty rule,
// 1089 a missing or unknown FREQ, 1090 INTERVAL, 1091 PERIODS, 1092 BYMONTH,
// 1093 BYWEEKNO, 1094 BYYEARDAY, 1095 BYDATE, 1096 BYMONTHDAY, 1097 BYDAY,
// 1098 BYHOUR, 1099 BYMINUTE, 1100 BYSECOND, 1101 BYSETPOS, 1110 BYPERIOD,
// 1111 an unknown item name. A null rule raises 1088.
void parse_job_sched_str(const char* rule, JobSchedule* out);

// The first instant of the rule later than `last` and not earlier than
// `now`; JOB_NO_RUN for a cleared schedule, a ONCE rule, or a rule that
// selects no day in a whole calendar cycle.
int64_t compute_next_runtime(int64_t last, const JobSchedule& s, int64_t now);
