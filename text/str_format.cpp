// The bounded formatter behind every error and log message: a small printf
// subset that never writes past the buffer and always NUL-terminates, its
// length bound, and tstr_format, which formats into the current memory context.
#include <cstdio>
#include <cstring>

#include "server/mem.h"
#include "text/charset.h"
#include "text/str_util.h"

namespace {
// The cast keeps the table index from going negative for bytes above 0x7F; the + 1 steps over the
// table's first entry.
inline bool l1_digit(char c) {
  return (qv_charset_latin1->ctype[static_cast<uint8_t>(c) + 1] & CT_DIGIT) != 0;
}
}  // namespace

size_t qv_vsnprintf(char* to, size_t n, const char* fmt, va_list ap) {
  if (n == 0) return 0;
  char* start = to;
  // The last byte is held back for the NUL: with n = 10, at most 9 characters are written.
  char* end = to + n - 1;
  for (; *fmt; fmt++) {
    if (*fmt != '%') {
      if (to == end) break;
      *to++ = *fmt;
      continue;
    }
    fmt++;
    if (*fmt == '-') fmt++;
    // Without a precision the limit is the largest size_t, so a string is bounded by the room
    // alone. A negative '*' argument also turns huge: as a precision it sets no limit, as a
    // number's width it is cut to the room left.
    size_t width = 0, prec = ~size_t{0};
    bool zero = false;
    if (*fmt == '*') {
      width = static_cast<size_t>(va_arg(ap, int));
      fmt++;
    } else {
      // The 0 is only noted here; the loop below reads it again as a leading digit, so %08d gives
      // zero fill and width 8.
      if (*fmt == '0') zero = true;
      while (l1_digit(*fmt)) width = width * 10 + (*fmt++ - '0');
    }
    if (*fmt == '.') {
      fmt++;
      if (*fmt == '*') {
        prec = static_cast<size_t>(va_arg(ap, int));
        fmt++;
      } else {
        prec = 0;
        while (l1_digit(*fmt)) prec = prec * 10 + (*fmt++ - '0');
      }
    }
    bool is_long = false;
    if (*fmt == 'l') {
      is_long = true;
      fmt++;
    }
    size_t left = end - to;
    char c = *fmt;
    // "%ll" is a conversion of its own; a d, u or x after it belongs to it.
    if (is_long && c == 'l' && (fmt[1] == 'd' || fmt[1] == 'u' || fmt[1] == 'x')) c = *++fmt;
    if (c == 's') {
      const char* s = va_arg(ap, const char*);
      if (!s) s = "(null)";
      // The scan stops at the precision or the room, whichever is smaller, so a text given with a
      // precision needs no NUL within it.
      size_t len = strnlen(s, prec < left ? prec : left);
      memcpy(to, s, len);
      to += len;
    } else if (c == 'd' || c == 'u' || c == 'x' || (is_long && c == 'l')) {
      char buf[32];
      char* e;
      if (is_long) {
        e = longlong10_to_str(va_arg(ap, long long), buf, -10);
      } else {
        int v = va_arg(ap, int);
        if (c == 'd') e = int10_to_str(v, buf, -10);
        else if (c == 'u') e = int10_to_str(static_cast<unsigned>(v), buf, 10);
        else e = int2str(static_cast<unsigned>(v), buf, 16, 0);
      }
      size_t len = e - buf;
      // Padding cannot overrun: %20d of 42 with 10 bytes left becomes width 10, eight blanks and
      // then 42.
      if (width > left) width = left;
      if (len < width) {
        memset(to, zero ? '0' : ' ', width - len);
        to += width - len;
        left -= width - len;
      }
      // A number is written whole or not at all: 12345 with three bytes left writes nothing and
      // ends the formatting.
      if (len > left) break;
      memcpy(to, buf, len);
      to += len;
    } else if (c == 'c') {
      if (!left) break;
      *to++ = static_cast<char>(va_arg(ap, int));
    } else if (c == 'p') {
      if (left < 16) break;
      char buf[32];
      int len = snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
      if (len < 0 || static_cast<size_t>(len) > left) break;
      memcpy(to, buf, len);
      to += len;
    } else {
      if (!left) break;
      *to++ = '%';
      // A format ending in '%' must leave here, since the loop's fmt++ would step past the NUL.
      if (!c) break;
    }
  }
  *to = 0;
  return to - start;
}

size_t qv_snprintf(char* to, size_t n, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t r = qv_vsnprintf(to, n, fmt, ap);
  va_end(ap);
  return r;
}

// Takes each argument with the same type and in the same order as qv_vsnprintf; a conversion added
// to one must be added to the other.
size_t qv_compute_vslen(const char* fmt, va_list ap) {
  size_t n = 0;
  for (; *fmt; fmt++) {
    if (*fmt != '%') {
      n++;
      continue;
    }
    fmt++;
    if (*fmt == '-') fmt++;
    if (*fmt == '*') (void)va_arg(ap, int), fmt++;
    else while (l1_digit(*fmt)) fmt++;
    if (*fmt == '.') {
      fmt++;
      if (*fmt == '*') (void)va_arg(ap, int), fmt++;
      else while (l1_digit(*fmt)) fmt++;
    }
    bool is_long = false;
    if (*fmt == 'l') is_long = true, fmt++;
    switch (*fmt) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        // 6 is the length of "(null)", which the formatter prints for a null pointer.
        n += s ? strlen(s) : 6;
        break;
      }
      case 'd': case 'u': case 'x':
        if (is_long) (void)va_arg(ap, long long);
        else (void)va_arg(ap, int);
        // A 64-bit decimal with its sign needs at most 20 characters.
        n += 32;
        break;
      case 'l':
        if (fmt[1] == 'd' || fmt[1] == 'u' || fmt[1] == 'x') fmt++;
        (void)va_arg(ap, long long);
        n += 32;
        break;
      case 'p':
        (void)va_arg(ap, void*);
        n += 32;
        break;
      case 'c':
        (void)va_arg(ap, int);
        n += 2;
        break;
      case 0:
        return n + 1;
      default:
        n++;
    }
  }
  return n;
}

char* tstr_format(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  // The measuring pass uses up ap, so the formatting pass needs its own copy.
  va_copy(ap2, ap);
  size_t bound = qv_compute_vslen(fmt, ap);
  va_end(ap);
  // The formatter gets this same size, so a text longer than the bound would be cut, not written
  // past the block.
  char* out = static_cast<char*>(mc_alloc(curr_mem(), bound + 2));
  qv_vsnprintf(out, bound + 2, fmt, ap2);
  va_end(ap2);
  return out;
}
