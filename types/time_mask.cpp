// Format masks: the tokenizer, the bounded printer and the lenient parser.
// Parsing skips separators in front of numbers whatever the mask says, but
// literal text must match byte for byte and every field is range-checked.
#include "types/time_mask.h"

#include <cstdio>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "server/err_no.h"

namespace {

// Turns a mask such as YYYY-MM-DD into a run of tokens, used both to print fields and to read them
// back. next_tfmt moves the mask pointer on by one token per call; tm2str prints each token into
// an Out, and tm2str_bound walks the same tokens to size a buffer for it. str2tm runs parse_pass
// once, or twice when a pass failed after reading a two-digit year, and checks the collected
// Fields before it writes the result. str2dt and str2date wrap it and raise an error where it
// returns false.
struct Keyword {
  const char* word;
  int8_t len;
  int8_t code;
};

// Per first letter, longest first.
constexpr Keyword kw_a[] = {{"AD", 2, TF_AD}, {"AM", 2, TF_AM}};
constexpr Keyword kw_b[] = {{"BC", 2, TF_BC}};
// match takes the first hit, so DDD has to stand before DD and DD before D; otherwise DDD would be
// read as DD and D.
constexpr Keyword kw_d[] = {{"DAY", 3, TF_DAY}, {"DDD", 3, TF_DDD}, {"DD", 2, TF_DD},
                            {"DY", 2, TF_DY}, {"D", 1, TF_D}};
constexpr Keyword kw_h[] = {{"HH24", 4, TF_HH24}, {"HH", 2, TF_HH}};
constexpr Keyword kw_j[] = {{"J", 1, TF_J}};
constexpr Keyword kw_m[] = {{"MONTH", 5, TF_MONTH}, {"MON", 3, TF_MON}, {"MI", 2, TF_MI},
                            {"MM", 2, TF_MM}};
constexpr Keyword kw_p[] = {{"PM", 2, TF_PM}};
constexpr Keyword kw_s[] = {{"SSSSSSSS", 8, TF_SSSSSSSS}, {"SSSSSSS", 7, TF_SSSSSSS},
                            {"SSSSSS", 6, TF_SSSSSS},     {"SSSSS", 5, TF_SSSSS},
                            {"SSSS", 4, TF_SSSS},         {"SSS", 3, TF_SSS},
                            {"SS", 2, TF_SS}};
constexpr Keyword kw_y[] = {{"YYYY", 4, TF_YYYY}, {"YYY", 3, TF_YYY}, {"YY", 2, TF_YY}};

// Takes an unsigned char so that bytes above 127 stay outside both ranges and count as literal
// text in a mask.
inline bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Moves mask past the word only on a hit. Otherwise mask stays put and TF_END is returned, so an
// unknown word ends the mask for the caller.
template <size_t N>
int match(const Keyword (&kws)[N], const char*& mask) {
  for (const Keyword& k : kws) {
    int i = 0;
    while (i < k.len && upper(mask[i]) == k.word[i]) ++i;
    if (i == k.len) {
      mask += k.len;
      return k.code;
    }
  }
  return TF_END;
}

// Printed width bound of a keyword token.
int token_width(int code) {
  switch (code) {
    case TF_DAY: return 32;
    case TF_J: return 12;
    default: return 12;
  }
}

// Appends to a bounded output; what would not fit raises 387 with the mask.
struct Out {
  char* buf;
  size_t size;
  size_t len;
  const char* mask;
  void put(const char* s, size_t n) {
    // The >= keeps one byte for the terminator: a size of 10 takes at most 9 characters.
    if (len + n >= size) qv_raise(ERR_ERROR, err::BAD_FORMAT, mask);
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
  // v in decimal, zero-padded to at least width digits (after a sign).
  void num(long long v, int width) {
    char tmp[24];
    char* e = tmp + sizeof tmp;
    char* p = e;
    // Negating in unsigned arithmetic also works for the smallest long long. The digits are then
    // written backward from the end of tmp: -5 with width 2 gives -05.
    unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      *--p = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m);
    while (e - p < width) *--p = '0';
    if (v < 0) *--p = '-';
    put(p, static_cast<size_t>(e - p));
  }
};

// Day of year, 0-based; 0 for a month outside 1..12 (the time types).
int day_of_year0(const tagDateTime& tm) {
  if (tm.month < 1 || tm.month > 12) return 0;
  return mtod[is_leap(tm.year) ? 1 : 0][tm.month - 1] + tm.day - 1;
}

}  // namespace

// literal must hold TFMT_LITERAL_MAX + 1 bytes and is written only for TF_LITERAL. YYYY-MM gives
// TF_YYYY, the literal "-", TF_MM and then TF_END. An unknown word, a digit and an overlong
// literal also give TF_END with mask unmoved, so callers stop there as at the real end.
int next_tfmt(const char*& mask, char* literal) {
  unsigned char c = static_cast<unsigned char>(*mask);
  if (c == 0) return TF_END;
  if (is_alnum(c)) {
    switch (upper(static_cast<char>(c))) {
      case 'A': return match(kw_a, mask);
      case 'B': return match(kw_b, mask);
      case 'D': return match(kw_d, mask);
      case 'H': return match(kw_h, mask);
      case 'J': return match(kw_j, mask);
      case 'M': return match(kw_m, mask);
      case 'P': return match(kw_p, mask);
      case 'S': return match(kw_s, mask);
      case 'Y': return match(kw_y, mask);
      default: return TF_END;
    }
  }
  const char* p = mask;
  while (*p && !is_alnum(static_cast<unsigned char>(*p))) ++p;
  size_t n = static_cast<size_t>(p - mask);
  if (n > TFMT_LITERAL_MAX) return TF_END;
  memcpy(literal, mask, n);
  literal[n] = 0;
  mask = p;
  return TF_LITERAL;
}

const char* session_time_fmt() {
  Thd* thd = curr_thd();
  if (thd && thd->time_fmt[0]) return thd->time_fmt;
  return g_def_timefmt;
}

namespace {
// Falls back to the global default, not to the session's format; a caller that wants the latter
// has to pass session_time_fmt().
const char* mask_or_default(const char* mask) {
  return mask && *mask ? mask : g_def_timefmt;
}
}  // namespace

size_t tm2str_bound(const char* mask) {
  mask = mask_or_default(mask);
  size_t n = 8;  // " BC" and the terminator
  char lit[TFMT_LITERAL_MAX + 1];
  for (int code; (code = next_tfmt(mask, lit)) != TF_END;)
    n += code == TF_LITERAL ? strlen(lit) : static_cast<size_t>(token_width(code));
  return n;
}

int tm2str(const tagDateTime& tm, char* out, size_t out_size, const char* mask, int) {
  mask = mask_or_default(mask);
  Out o{out, out_size, 0, mask};
  if (out_size == 0) qv_raise(ERR_ERROR, err::BAD_FORMAT, mask);
  out[0] = 0;
  int hour = tm.secs / 3600, minute = (tm.secs / 60) % 60, second = tm.secs % 60;
  bool bc = false;
  char lit[TFMT_LITERAL_MAX + 1];
  const char* m = mask;
  for (int code; (code = next_tfmt(m, lit)) != TF_END;) {
    switch (code) {
      case TF_AD: case TF_BC: case TF_DY: case TF_MON: case TF_MONTH:
        // Parsing steps over these tokens, but printing refuses them. m already stands behind the
        // token, so the error shows the rest of the mask.
        qv_raise(ERR_ERROR, err::BAD_FORMAT, m);
        break;
      case TF_AM: case TF_PM:
        o.put(hour <= 12 ? "AM" : "PM", 2);
        break;
      case TF_DAY: {
        const char* name = week_days2[((tm.wday % 7) + 7) % 7];
        Thd* thd = curr_thd();
        CharSet* cs = thd ? thd->cset : nullptr;
        if (!cs) {
          o.put(name, strlen(name));
          break;
        }
        char area[64];
        // The result may be area, the name itself or a separate block. Only the last is freed, and
        // only after up to 31 bytes of it have been copied to word.
        char* s = strconv(qv_charset_utf8_general_ci, cs, name, 0, area, sizeof area, nullptr);
        size_t len = strnlen(s, 31);
        char word[32];
        memcpy(word, s, len);
        if (s != area && s != name) mc_free(s);
        o.put(word, len);
        break;
      }
      case TF_D: o.num(tm.wday + 1, 1); break;
      case TF_DD: o.num(tm.day, 2); break;
      case TF_DDD:
        o.num(tm.month >= 1 && tm.month <= 12 ? day_of_year0(tm) + 1 : 0, 3);
        break;
      case TF_HH: o.num(hour > 12 ? hour - 12 : hour, 2); break;
      case TF_HH24: o.num(hour, 2); break;
      case TF_J: {
        int64_t y = tm.year;
        // Days of the full years before y by the Gregorian leap rule, plus the day of the year. 1
        // January 2000 gives 729635 + 499 - 19 + 4 + 0 + 1721426 = 2451545, its Julian day number.
        o.num((y - 1) * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 +
                          day_of_year0(tm) + 1721426, 1);
        break;
      }
      case TF_MI: o.num(minute, 2); break;
      case TF_MM: o.num(tm.month, 2); break;
      case TF_SS: o.num(second, 2); break;
      case TF_SSS: case TF_SSSS: case TF_SSSSS: case TF_SSSSSS: case TF_SSSSSSS:
      case TF_SSSSSSSS: {
        char tmp[48];
        // The distance from TF_SS is the number of decimals, so the codes up to TF_SSSSSSSS must
        // stay consecutive. SSSS prints 5.25 seconds as 5.25, with no leading zero.
        int n = snprintf(tmp, sizeof tmp, "%.*f", code - TF_SS,
                         second + tm.usecs / 1000000.0);
        o.put(tmp, static_cast<size_t>(n));
        break;
      }
      case TF_YY: case TF_YYY: case TF_YYYY: {
        int64_t y = tm.year;
        if (y < 1) {
          // Year 0 prints as 1 BC and -1 as 2 BC. The mark waits until after the loop so that it
          // ends the text.
          y = 1 - y;
          bc = true;
        }
        if (code == TF_YY) o.num(y % 100, 2);
        else if (code == TF_YYY) o.num(y % 1000, 3);
        else o.num(y, 4);
        break;
      }
      case TF_LITERAL: o.put(lit, strlen(lit)); break;
      default: break;
    }
  }
  if (bc) o.put(" BC", 3);
  return static_cast<int>(o.len);
}

namespace {

// The largest year a text may give: the bound of the month arithmetic.
constexpr int MAX_PARSED_YEAR = 99999;

// Month and day start at 1, so a text that stops after the year means 1 January. The year starts
// at 0, which str2tm refuses, so the text has to give one.
struct Fields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, usec = 0;
  int tz = 0;
  bool has_tz = false;
};

enum class Pass { OK, FAIL, RETRY };

const char* skip_spaces(const char* t) {
  while (*t == ' ') ++t;
  return t;
}

// Reads up to n digits onto field (field x 10 + digit). A mask that repeats a
// token reads on into the same field: past any valid value it saturates, and
// the validation refuses it.
const char* add_digits(const char* t, int n, int& field) {
  for (int i = 0; i < n && is_digit(*t); ++i, ++t)
    if (field < 100000000) field = field * 10 + (*t - '0');
  return t;
}

// w must be in capitals. The text has to end with the word, so anything after it, spaces included,
// makes the comparison fail.
bool ieq_word(const char* t, const char* w) {
  while (*w)
    if (upper(*t++) != *w++) return false;
  return *t == 0;
}

// One pass of the parser. `yy_full` is the second pass, where YY reads a full
// year. A failure while a two-digit year was read asks for that second pass.
Pass parse_pass(const char* text, const char* mask, int frac, bool yy_full, Fields& f) {
  f = Fields{};
  bool yy_read = false;
  // Reads yy_read at the moment of the call. The second pass never sets it, so it cannot ask for a
  // third.
  auto fail = [&] { return yy_read ? Pass::RETRY : Pass::FAIL; };
  const char* t = skip_spaces(text);
  const char* m = mask;
  char lit[TFMT_LITERAL_MAX + 1];
  // A numeric token that finds no digit before the end of the text leaves
  // what it passed over (" BC", a zone) to the tail rules below.
  bool tail = false;
  while (*t && !tail) {
    int code = next_tfmt(m, lit);
    if (code == TF_END) break;
    switch (code) {
      case TF_YYYY: case TF_YYY: case TF_YY: case TF_DDD: case TF_MM: case TF_DD: case TF_HH:
      case TF_HH24: case TF_MI: case TF_SS: case TF_SSS: case TF_SSSS: case TF_SSSSS:
      case TF_SSSSSS: case TF_SSSSSSS: case TF_SSSSSSSS: {
        const char* before = t;
        while (*t && !is_digit(*t)) ++t;
        bool at_end = *t == 0;
        // With 2024-05-06 BC under YYYY-MM-DD HH24:MI, HH24 finds no digit, t goes back to BC and
        // the hour stays 0. A month or day token in that place sets its field to 0, which str2tm
        // refuses.
        if (at_end) {
          tail = true;
          t = before;
        }
        switch (code) {
          case TF_YYYY: t = add_digits(t, 4, f.year); break;
          case TF_YYY:
            t = add_digits(t, 3, f.year);
            f.year += current_year() / 100 * 100;
            break;
          case TF_YY:
            if (yy_full) {
              t = add_digits(t, 4, f.year);
            } else {
              // For 2024-05-06 under YY-MM-DD this reads 20, the literal then meets a 2 and fails,
              // and the second pass reads 2024 in full.
              t = add_digits(t, 2, f.year);
              f.year += current_year() / 1000 * 1000;
              yy_read = true;
            }
            break;
          case TF_DDD: {
            if (at_end) {
              f.month = 1;
              f.day = 0;
              break;
            }
            int doy = 0;
            t = add_digits(t, 3, doy);
            // The year read so far decides the leap row, so the year must come before DDD in the
            // mask.
            const int32_t* row = mtod[is_leap(f.year) ? 1 : 0];
            if (doy > row[12]) {
              // A day number past the end of the year is too long for any month, so the month
              // length check in str2tm refuses it.
              f.day = doy;
              break;
            }
            // Finds the month with row[mon - 1] < doy <= row[mon]: day 60 is 29 February in a leap
            // year (60 - 31) and 1 March otherwise (60 - 59).
            int mon = 1;
            while (mon < 12 && row[mon] < doy) ++mon;
            f.month = mon;
            f.day = doy - row[mon - 1];
            break;
          }
          case TF_MM:
            // Clears the default of 1 before digits are added; otherwise "05" would read as 105.
            f.month = 0;
            t = add_digits(t, 2, f.month);
            break;
          case TF_DD:
            f.day = 0;
            t = add_digits(t, 2, f.day);
            break;
          case TF_HH: case TF_HH24: t = add_digits(t, 2, f.hour); break;
          case TF_MI: t = add_digits(t, 2, f.minute); break;
          default: {  // seconds, then an optional fraction
            t = add_digits(t, 2, f.second);
            if (*t != '.') break;
            ++t;
            // Every seconds token takes a fraction, however many S it has. The digits are cut to
            // frac and scaled to microseconds: .1234 with frac 3 gives 123000.
            int val = 0, n = 0;
            if (frac > 0)
              for (; n < frac && is_digit(*t); ++n, ++t) val = val * 10 + (*t - '0');
            while (is_digit(*t)) ++t;
            for (int i = n; i < 6; ++i) val *= 10;
            f.usec = val;
            break;
          }
        }
        break;
      }
      case TF_LITERAL:
        // A text that ends inside the literal is accepted; only a differing byte fails.
        for (const char* l = lit; *l && *t; ++l, ++t)
          if (*l != *t) return fail();
        break;
      default:  // AD, AM, BC, DAY, D, DY, J, MON, MONTH, PM read nothing
        break;
    }
  }
  if (*t) {  // the mask ended with text left: a zone, then AD or BC
    t = skip_spaces(t);
    if (*t == '+' || *t == '-') {
      int sign = *t++ == '-' ? -1 : 1;
      int h = 0, mi = 0;
      t = add_digits(t, 2, h);
      t = skip_spaces(t);
      // Colon and minutes are optional: -03:30 gives -210 and +2 gives 120.
      if (*t == ':') t = add_digits(t + 1, 2, mi);
      f.tz = sign * (h * 60 + mi);
      f.has_tz = true;
      t = skip_spaces(t);
    }
    if (*t) {
      // Matches the numbering of the printer: 2 BC becomes year -1.
      if (ieq_word(t, "BC")) f.year = 1 - f.year;
      else if (!ieq_word(t, "AD")) return fail();
    }
  }
  return Pass::OK;
}

}  // namespace

bool str2tm(const char* text, const char* mask, int frac_digits, tagDateTime& tm) {
  mask = mask_or_default(mask);
  if (frac_digits < 0 || frac_digits > 6) frac_digits = 6;
  Fields f;
  Pass p = parse_pass(text, mask, frac_digits, false, f);
  if (p == Pass::RETRY) p = parse_pass(text, mask, frac_digits, true, f);
  if (p != Pass::OK) return false;
  if (f.tz < -779 || f.tz > 899) return false;
  if (f.year == 0 || f.day < 1 || f.month < 1 || f.month > 12) return false;
  // Beyond this the day and microsecond counts of the calendar overflow.
  if (f.year < -MAX_PARSED_YEAR || f.year > MAX_PARSED_YEAR) return false;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return false;
  // Comes after the month check, so month_len gets a month from 1 to 12.
  if (f.day > month_len(f.year, f.month)) return false;
  // tm is written only once all checks have passed, so it is unchanged on false. Fields not set
  // here, such as wday, keep what the caller put there.
  tm.year = f.year;
  tm.month = f.month;
  tm.day = f.day;
  tm.secs = f.hour * 3600 + f.minute * 60 + f.second;
  tm.usecs = f.usec;
  tm.tz_minutes = static_cast<int16_t>(f.has_tz ? f.tz : 0);
  tm.has_tz = f.has_tz ? 1 : 0;
  return true;
}

int64_t str2dt(const char* text, const char* mask, int frac_digits) {
  tagDateTime tm{};
  if (!str2tm(text, mask, frac_digits, tm)) qv_raise(ERR_ERROR, err::TIME_VALUE);
  return tm2dt(&tm);
}

int32_t str2date(const char* text, const char* mask, int frac_digits) {
  tagDateTime tm{};
  if (!str2tm(text, mask, frac_digits, tm)) qv_raise(ERR_ERROR, err::TIME_VALUE);
  return tm2date(&tm);
}
