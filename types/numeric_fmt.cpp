// The number format model: TO_CHAR(NUMERIC, mask) and TO_NUMBER(text, mask).
#include "types/numeric_fmt.h"

#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "types/decimal.h"
#include "types/numeric.h"
#include "types/qvvar.h"

namespace {

inline bool nf_digit_pos(char c) { return c == '9' || c == '0'; }
inline bool nf_is_digit(char c) { return c >= '0' && c <= '9'; }
inline char nf_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Skips byte 0, which carries the sign bit, so a negative zero counts as zero too.
bool nf_is_zero(const uint8_t* r) {
  for (int i = 1; i < DEC_MAX_LEN; i++)
    if (r[i]) return false;
  return true;
}

}  // namespace

bool parse_num_fmt(const char* mask, int len, NumFmt* f) {
  memset(f, 0, sizeof *f);
  f->point = -1;
  // From here on the clamped length is the mask's length. An S at index 46 of a longer mask
  // therefore counts as trailing, although more text follows it.
  if (len > NUM_FMT_MAX) len = NUM_FMT_MAX;
  if (len < 0) len = 0;
  f->len = len;
  for (int i = 0; i < len; i++) {
    char c = nf_upper(mask[i]);
    switch (c) {
      case '9':
      case '0':
        (f->point >= 0 ? f->frac_digits : f->int_digits)++;
        break;
      case '.':
      case 'D':
        // A point needs a digit position before it, so ".99" is refused here. The final return
        // refuses "99.", where none follows.
        if (f->point >= 0 || f->int_digits == 0) return false;
        f->point = i;
        c = '.';
        break;
      case ',':
      case 'G':
        if (f->point >= 0) return false;
        c = ',';
        break;
      case '$':
        if (f->currency) return false;
        f->currency = true;
        break;
      case 'S':
        if (f->sign != NFS_NONE) return false;
        // The first position is tested before the last, so a mask that is just "S" gets a leading
        // sign.
        if (i == 0)
          f->sign = NFS_LEAD;
        else if (i == len - 1)
          f->sign = NFS_TRAIL;
        else
          return false;
        break;
      case 'F':
        if (i + 1 >= len || nf_upper(mask[i + 1]) != 'M') return false;
        f->fill_mode = true;
        // Stores the F and steps onto the M, which the common store below the switch writes at the
        // new i. Both letters stay in the mask; the print and read loops pass over them because
        // they are neither digit positions nor separators.
        f->mask[i++] = 'F';
        c = 'M';
        break;
      case 'B':
      case ' ':
        break;
      default:
        return false;
    }
    f->mask[i] = c;
  }
  // An empty mask passes, with no digit positions at all.
  return f->point < 0 || f->frac_digits > 0;
}

// Rounds the magnitude, turns it into text and lays that text over the mask. The integer part is
// built backwards in rev, since digits align at the point and the sign and "$" must end up next to
// the first printed digit. The fraction is then written forwards.
int num_fmt_print(const uint8_t* a, int alen, const NumFmt& f, char* out) {
  uint8_t mag[DEC_MAX_LEN], r[DEC_MAX_LEN];
  memset(mag, 0, sizeof mag);
  // The copy is padded with zeros to the full DEC_MAX_LEN, so alen must not exceed that length.
  memcpy(mag, a, static_cast<size_t>(alen));
  // Without the sign bit the text has no minus, so b below counts integer digits alone. The sign
  // is taken from a[0] later.
  mag[0] &= static_cast<uint8_t>(~DEC_SIGN);
  int rc = numeric_round(mag, alen, f.frac_digits, r);
  char txt[72];
  int tn = numeric2str(r, DEC_MAX_LEN, txt);
  // A value that rounds to zero prints without a minus sign.
  bool neg = (a[0] & DEC_SIGN) && !nf_is_zero(r);
  const char* dot = static_cast<const char*>(memchr(txt, '.', static_cast<size_t>(tn)));
  int b = dot ? static_cast<int>(dot - txt) : tn;
  // One digit more than the mask holds forces the "#" branch: under "99.9" b becomes 3 and five
  // "#" are printed.
  if (rc != NUM_OK) b = f.int_digits + 1;  // rounding beyond every NUMERIC
  int n = 0;
  if (b > f.int_digits) {
    // The width follows the value, not the mask, and leaves out sign and separators: 1234 under
    // "99.99" has b = 4 and gives 4 + 2 + 1 = 7 characters.
    int hashes = b + (f.point >= 0 ? f.frac_digits + 1 : 0);
    memset(out, '#', static_cast<size_t>(hashes));
    return hashes;
  }
  // The part left of the point is built right to left in rev.
  char rev[NUM_FMT_OUT_MAX];
  int rn = 0;
  int j = (f.point >= 0 ? f.point : f.len) - 1;
  // Only a digit position uses up a digit; separators are copied on the way and other mask
  // characters are skipped. 1234 under "9,999" fills rev with "432,1". Since b is at most
  // int_digits, j cannot run below 0 before the digits are used up.
  for (int k = b - 1; k >= 0; j--) {
    char c = f.mask[j];
    if (nf_digit_pos(c))
      rev[rn++] = txt[k--];
    else if (c == ',' || c == ' ')
      rev[rn++] = c;
  }
  int zero_at = -1;
  // Looks for the leftmost 0 among the positions the digits did not reach. From there rightwards
  // each digit position prints, even a 9: 12 under "09,999" stops with j = 3 and zero_at = 0, and
  // gives "00,012".
  for (int t = 0; t <= j; t++)
    if (f.mask[t] == '0') {
      zero_at = t;
      break;
    }
  if (zero_at >= 0)
    for (int t = j; t >= zero_at; t--) {
      char c = f.mask[t];
      if (nf_digit_pos(c))
        rev[rn++] = '0';
      else if (c == ',' || c == ' ')
        rev[rn++] = c;
    }
  int blanks = 0;
  // Positions still unused turn into blanks, which keeps the width steady. They are added after
  // "$" and the sign, so these two float up to the number: -12 under "$9,999" gives three blanks
  // and then "-$12".
  for (int t = 0; t <= (zero_at >= 0 ? zero_at - 1 : j); t++)
    if (f.mask[t] == '9' || f.mask[t] == ',' || f.mask[t] == ' ') blanks++;
  if (f.currency) rev[rn++] = '$';
  if (f.sign == NFS_LEAD)
    rev[rn++] = neg ? '-' : '+';
  else if (f.sign == NFS_NONE && neg)
    rev[rn++] = '-';
  while (blanks-- > 0) rev[rn++] = ' ';
  while (rn > 0) out[n++] = rev[--rn];
  if (f.point >= 0) {
    out[n++] = '.';
    // Without a point in the text fd starts at the terminator, so every fraction position prints
    // 0. The loop relies on txt being zero-terminated.
    const char* fd = dot ? dot + 1 : txt + tn;
    for (int t = f.point + 1; t < f.len; t++) {
      char c = f.mask[t];
      if (nf_digit_pos(c))
        out[n++] = *fd ? *fd++ : '0';
      else if (c == ' ')
        out[n++] = ' ';
    }
  }
  if (f.sign == NFS_TRAIL) out[n++] = neg ? '-' : '+';
  if (f.fill_mode) {
    int m = 0;
    // Fill mode drops every blank, those copied from inside the mask as well as the padding, by
    // closing up out in place.
    for (int i = 0; i < n; i++)
      if (out[i] != ' ') out[m++] = out[i];
    n = m;
  }
  return n;
}

int num_fmt_read(const char* text, int len, const NumFmt& f, uint8_t* r) {
  int p = 0, q = len;
  while (p < q && (text[p] == ' ' || text[p] == '\t')) p++;
  while (q > p && (text[q - 1] == ' ' || text[q - 1] == '\t')) q--;
  bool neg = false;
  // A leading minus is taken unless the mask has a trailing S; a leading plus needs a leading S. A
  // sign that is not taken here stays in the text and later fails to match the mask.
  if (p < q && (text[p] == '-' || (text[p] == '+' && f.sign == NFS_LEAD)) && f.sign != NFS_TRAIL) {
    neg = text[p] == '-';
    p++;
  }
  // The "$" may be missing, but when present it must follow the sign: "-$5" can match, "$-5"
  // cannot.
  if (f.currency && p < q && text[p] == '$') p++;
  if (f.sign == NFS_TRAIL && q > p && (text[q - 1] == '-' || text[q - 1] == '+')) {
    neg = text[q - 1] == '-';
    q--;
  }
  const char* dot = static_cast<const char*>(memchr(text + p, '.', static_cast<size_t>(q - p)));
  // A point in the text needs one in the mask. The reverse is allowed: "12" reads under "99.99".
  if (dot && f.point < 0) return NUM_BAD_TEXT;
  int int_end = dot ? static_cast<int>(dot - text) : q;
  // Digits of the integer part, matched against the mask right to left.
  char digits[NUM_FMT_MAX + 2];
  int dn = 0;
  // Digits arrive last one first, so the buffer fills from its end and rdig finally points at the
  // first digit.
  char* rdig = digits + sizeof digits;
  int j = (f.point >= 0 ? f.point : f.len) - 1;
  // The mask index moves on each turn, the text index only on a match, which makes separators
  // optional: "1234" and "1,234" both read under "9,999". "12,34" fails, as its comma meets a
  // digit position.
  for (int k = int_end - 1; k >= p; j--) {
    if (j < 0) return NUM_BAD_TEXT;
    char c = f.mask[j];
    if (nf_digit_pos(c)) {
      if (!nf_is_digit(text[k])) return NUM_BAD_TEXT;
      *--rdig = text[k--];
      dn++;
    } else if ((c == ',' && text[k] == ',') || (c == ' ' && text[k] == ' ')) {
      k--;
    }
  }
  char num[2 * NUM_FMT_MAX + 4];
  int nn = 0;
  if (neg) num[nn++] = '-';
  memcpy(num + nn, rdig, static_cast<size_t>(dn));
  nn += dn;
  if (dot) {
    num[nn++] = '.';
    j = f.point + 1;
    for (int k = int_end + 1; k < q; j++) {
      // A fraction longer than the mask's is refused, not rounded: "1.25" does not fit "9.9". A
      // shorter one is fine.
      if (j >= f.len) return NUM_BAD_TEXT;
      char c = f.mask[j];
      if (nf_digit_pos(c)) {
        if (!nf_is_digit(text[k])) return NUM_BAD_TEXT;
        num[nn++] = text[k++];
        dn++;
      } else if (c == ' ' && text[k] == ' ') {
        k++;
      }
    }
  }
  // Catches texts without a digit, such as an empty one, "-" or ".".
  if (dn == 0) return NUM_BAD_TEXT;
  return str2numeric(num, nn, r, -1);
}

namespace {

// The last mask this thread checked, with its bytes: a statement passes the
// same mask row after row.
struct NfMaskCache {
  char text[NUM_FMT_MAX];
  // No mask has length -1, so the first call on a thread misses the cache even when its mask is
  // empty.
  int len = -1;
  NumFmt fmt;
};
thread_local NfMaskCache nf_cache;

// The mask of a call: the first NUM_FMT_MAX bytes of the argument (an absent
// mask reads as an empty one); 387 with the mask's text when malformed.
void nf_mask_of(const QVVar* m, NumFmt* f) {
  const char* text = var_present(m) ? static_cast<const char*>(var_bytes(m)) : "";
  int len = var_present(m) ? static_cast<int>(var_len(m)) : 0;
  if (len > NUM_FMT_MAX) len = NUM_FMT_MAX;
  if (len == nf_cache.len && memcmp(text, nf_cache.text, static_cast<size_t>(len)) == 0) {
    *f = nf_cache.fmt;
    return;
  }
  if (parse_num_fmt(text, len, f)) {
    // Only a mask that parsed is remembered. A malformed one leaves the earlier entry in place and
    // is parsed again on each call.
    memcpy(nf_cache.text, text, static_cast<size_t>(len));
    nf_cache.len = len;
    nf_cache.fmt = *f;
  } else {
    char shown[NUM_FMT_MAX + 1];
    memcpy(shown, text, static_cast<size_t>(len));
    shown[len] = 0;
    qv_raise(ERR_ERROR, err::BAD_FORMAT, shown);
  }
}

}  // namespace

void numeric_to_str2(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[0]);
  // An absent value returns before the mask is looked at, so it gives an absent result even with a
  // malformed mask.
  if (!var_present(v)) return var_set_absent(result);
  NumFmt f;
  nf_mask_of(var_deref(&args[1]), &f);
  char out[NUM_FMT_OUT_MAX];
  int n = num_fmt_print(static_cast<const uint8_t*>(var_bytes(v)), static_cast<int>(var_len(v)), f, out);
  var_write(result, out, static_cast<uint32_t>(n));
}

void str_to_number2(QVVar* args, QVVar* result) {
  const QVVar* s = var_deref(&args[0]);
  const QVVar* m = var_deref(&args[1]);
  if (!var_present(s) || !var_present(m)) return var_set_absent(result);
  NumFmt f;
  nf_mask_of(m, &f);
  // Tested after the mask is parsed, so a malformed mask raises even for an empty text.
  if (var_len(s) == 0) return var_set_absent(result);
  uint8_t r[DEC_MAX_LEN];
  int rc = num_fmt_read(static_cast<const char*>(var_bytes(s)), static_cast<int>(var_len(s)), f, r);
  // Too many digits for a NUMERIC and a text that does not match the mask are reported as
  // different errors.
  if (rc == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (rc != NUM_OK) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  put_numeric(result, r);
}
