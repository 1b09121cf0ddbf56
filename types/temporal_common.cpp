// Helpers of the temporal type files: quoted literals, weekday names, month
// arithmetic, range checks and mask printing into results sized for the mask.
#include <string>

#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/temporal_impl.h"
#include "types/time_mask.h"
#include "server/err_no.h"

namespace tmp {

// On true the result is already set to absent, and the caller only has to return.
bool any_absent(QVVar* args, int n, QVVar* result) {
  for (int i = 0; i < n; ++i)
    if (!var_present(arg(args, i))) {
      var_set_absent(result);
      return true;
    }
  return false;
}

// buf needs max + 1 bytes for the terminator; longer text is cut at max without an error.
void cell_text(const QVVar* v, char* buf, size_t max) {
  size_t n = var_len(v) < max ? var_len(v) : max;
  // An empty cell skips the copy, so its byte pointer is not used.
  if (n) memcpy(buf, var_bytes(v), n);
  buf[n] = 0;
}

namespace {
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
// w must be in upper case, since only t is folded. A shorter t fails at its terminator, so nothing
// past it is read.
bool starts_with_word(const char* t, const char* w) {
  for (; *w; ++t, ++w)
    if (upper(*t) != *w) return false;
  return true;
}
}  // namespace

// Returns a pointer into buf, which must outlive its use. With the word DATE, the text DATE
// '2024-01-31' yields 2024-01-31; text without a listed word comes back whole, less its leading
// spaces.
const char* literal_text(const QVVar* v, size_t max, const char* const* words, int nwords,
                         char* buf) {
  cell_text(v, buf, max);
  char* t = buf;
  while (*t == ' ') ++t;
  for (int i = 0; i < nwords; ++i) {
    if (!starts_with_word(t, words[i])) continue;
    char* open = strchr(t + strlen(words[i]), '\'');
    char* close = open ? strchr(open + 1, '\'') : nullptr;
    if (!close) qv_raise(ERR_ERROR, err::TIME_VALUE);
    // Only spaces may follow the closing quote; the check runs before that quote is overwritten by
    // the terminator.
    for (const char* p = close + 1; *p; ++p)
      if (*p != ' ') qv_raise(ERR_ERROR, err::TIME_VALUE);
    *close = 0;
    return open + 1;
  }
  return t;
}

// Gives 0 for Sunday to 6 for Saturday, and -1 for an unknown name. English names match in any
// letter case, the names in week_days2 only byte for byte.
int weekday_of_name(const QVVar* name) {
  static const struct {
    const char* word;
    int day;
  } names[] = {{"FRIDAY", 5},   {"FRI.", 5},   {"MONDAY", 1},   {"MON.", 1},   {"SUNDAY", 0},
               {"SUN.", 0},     {"SATURDAY", 6}, {"SAT.", 6},   {"ST.", 6},    {"TUESDAY", 2},
               {"TUES.", 2},    {"THURSDAY", 4}, {"THURS.", 4}, {"WEDNESDAY", 3}, {"WED.", 3}};
  // Refused rather than cut, as a truncated text could otherwise match a name.
  if (var_len(name) > 30) return -1;
  char raw[32];
  cell_text(name, raw, 30);
  Thd* thd = curr_thd();
  CharSet* cs = thd ? thd->cset : nullptr;
  char text[32];
  if (cs) {
    char area[256];
    // The session's text is converted to UTF-8 before it is compared with the name tables.
    char* s = strconv(cs, qv_charset_utf8_general_ci, raw, static_cast<int>(strlen(raw)), area,
                      sizeof area, nullptr);
    size_t n = strnlen(s, 31);
    memcpy(text, s, n);
    text[n] = 0;
    // strconv may return the input, the local area or an allocated block; only the last is freed,
    // and only after the copy into text.
    if (s != area && s != raw) mc_free(s);
  } else {
    memcpy(text, raw, sizeof raw);
  }
  char first = upper(text[0]);
  if (first == 'F' || first == 'M' || first == 'S' || first == 'T' || first == 'W') {
    // The whole text must match, so MON. is accepted while MON and MONDAYS are not.
    for (const auto& n : names)
      if (n.word[0] == first && starts_with_word(text, n.word) && text[strlen(n.word)] == 0)
        return n.day;
    return -1;
  }
  for (int d = 0; d < 7; ++d)
    if (strcmp(text, week_days2[d]) == 0) return d;
  return -1;
}

// Counts months from year 0, so a negative n borrows from the year: January 2024 less one month
// gives 24287, which splits into year 2023 and remainder 11, December.
void add_months(tagDateTime& tm, int64_t n) {
  int64_t total = static_cast<int64_t>(tm.year) * 12 + (tm.month - 1) + n;
  int64_t year = floor_div(total, 12);
  // Years far outside the range are refused by the callers' checks; the
  // fields only hold them long enough to be checked.
  if (year > INT32_MAX / 2 || year < INT32_MIN / 2) year = year > 0 ? INT32_MAX / 2 : INT32_MIN / 2;
  tm.year = static_cast<int32_t>(year);
  tm.month = static_cast<int32_t>(floor_mod(total, 12)) + 1;
  int len = month_len(tm.year, tm.month);
  // The day is held to the new month's length: 31 January 2024 plus one month is 29 February.
  if (tm.day > len) tm.day = len;
}

bool year_in_range(const tagDateTime& tm) { return tm.year >= -99999 && tm.year <= 99999; }

void check_calendar_usec(int64_t usec) {
  if (usec < CAL_MIN_USEC || usec > CAL_MAX_USEC) qv_raise(ERR_ERROR, err::DATA_LEN);
}

int64_t days_to_usec(double days) {
  // Written as a negated range test so that NaN is refused too, and done before the cast, which is
  // undefined for a double outside int64_t.
  if (!(days >= -static_cast<double>(DS_BOUND_DAYS) && days <= static_cast<double>(DS_BOUND_DAYS)))
    qv_raise(ERR_ERROR, err::DATA_LEN);
  // The cast drops any fraction of a microsecond, toward zero.
  return static_cast<int64_t>(days * static_cast<double>(USECS_PER_DAY));
}

int64_t floor_to_unit(int64_t v, int64_t unit, bool round) {
  // The remainder is never negative, so values before 1970 also go down to the earlier unit: -1
  // with unit 1000 has remainder 999 and base -1000; with round set it goes up to 0.
  int64_t r = floor_mod(v, unit);
  int64_t base;
  // Close to INT64_MIN the lower multiple may not be representable.
  if (__builtin_sub_overflow(v, r, &base)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return round && r > unit / 2 ? add_usec(base, unit) : base;
}

int64_t add_usec(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return r;
}

void put_text(QVVar* result, const char* s, size_t n) {
  var_write(result, s, static_cast<uint32_t>(n));
}

// A null mask selects the session's format. The suffix is appended as it stands and takes no part
// in the mask.
void print_by_mask(QVVar* result, const tagDateTime& tm, const QVVar* mask, int kind,
                   const char* suffix) {
  char m[TFMT_MASK_MAX + 1];
  const char* fmt;
  if (mask) {
    cell_text(mask, m, TFMT_MASK_MAX);
    fmt = m;
  } else {
    fmt = session_time_fmt();
  }
  // Sized from the mask's bound plus the suffix, so the suffix copied in behind the n printed
  // bytes still fits.
  std::string out(tm2str_bound(fmt) + (suffix ? strlen(suffix) : 0), '\0');
  int n = tm2str(tm, out.data(), out.size(), fmt, kind);
  if (suffix) {
    memcpy(out.data() + n, suffix, strlen(suffix));
    n += static_cast<int>(strlen(suffix));
  }
  put_text(result, out.data(), static_cast<size_t>(n));
}

int offset_text(int16_t offset, char* out) {
  int o = offset > 0 ? offset : -offset;
  return snprintf(out, 8, "%c%02d:%02d", offset > 0 ? '+' : '-', o / 60, o % 60);
}

// Key first, then offset: the layout key_of and the compare routines read. stored goes in
// unchanged, so it must already be in UTC.
void put_dtz(QVVar* result, int64_t stored, int16_t offset) {
  uint8_t b[10];
  memcpy(b, &stored, 8);
  memcpy(b + 8, &offset, 2);
  var_write(result, b, 10);
}

void put_timez(QVVar* result, int32_t stored, int16_t offset) {
  uint8_t b[6];
  memcpy(b, &stored, 4);
  memcpy(b + 4, &offset, 2);
  var_set_fixed(result, b, 6);
}

// Puts the most significant byte first whatever the host's byte order: 0x0102 at width 2 gives 01
// 02. width must not exceed 8; bits above it are dropped.
void put_be(uint8_t* out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

}  // namespace tmp
