// Time-zone text: validation and conversion to a signed offset in seconds.
// Works on the text in place: letters are compared folded, nothing is copied.
#include "text/timez.h"

#include <cstring>

#include "text/str_util.h"

namespace {

// The sign: the first '+', else the first '-'; null when there is none.
const char* find_sign(const char* t) {
  const char* s = strchr(t, '+');
  return s ? s : strchr(t, '-');
}

bool has_gmt(const char* t) {
  for (; t[0] && t[1] && t[2]; t++)
    if ((t[0] | 0x20) == 'g' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 't') return true;
  return false;
}

constexpr int32_t kZoneMaxSec = 14 * 3600;

bool all_digits(const char* s, const char* e) {
  for (; s < e; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

int check_timez(const char* text) {
  if (!text || !has_gmt(text)) return 0;
  const char* sign = find_sign(text);
  const char* colon = strchr(text, ':');
  if (!sign || !colon || colon < sign) return 0;
  return all_digits(sign + 1, colon) && all_digits(colon + 1, colon + strlen(colon)) ? 1 : 0;
}

int check_session_timez(const char* text) {
  if (!check_timez(text)) return 0;
  const char* colon = strchr(text, ':');
  if (qv_strtol(colon + 1, nullptr, 10) > 59) return 0;
  int32_t sec = timez2sec(text);
  return sec >= -kZoneMaxSec && sec <= kZoneMaxSec ? 1 : 0;
}

int32_t timez2sec(const char* text) {
  const char* sign = find_sign(text);
  const char* colon = strchr(text, ':');
  if (!sign || !colon) return 0;
  long hours = sign + 1 < colon ? qv_strtol(sign + 1, nullptr, 10) : 0;
  long minutes = qv_strtol(colon + 1, nullptr, 10);
  int64_t secs = static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60;
  if (*sign == '-') secs = -secs;
  if (secs > INT32_MAX) return INT32_MAX;
  if (secs < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(secs);
}
