// The formatter of procedural error texts: printf-like conversions over an
// argument source instead of a va_list. Never writes past the buffer; a number
// that does not fit ends the output.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "server/error.h"

namespace {
// A width or precision written in the format: digits past what any buffer
// holds saturate rather than overflow.
int read_count(const char*& f) {
  int v = 0;
  while (*f >= '0' && *f <= '9') {
    if (v < 100000000) v = v * 10 + (*f - '0');
    f++;
  }
  return v;
}
}  // namespace

int strfmt_with(char* buffer, int size, const char* format, const StrfmtArgs& args) {
  if (size <= 0) return 0;
  int cap = size - 1;
  int n = 0;
  int index = 0;
  const char* f = format ? format : "";
  while (*f && n < cap) {
    if (*f != '%') {
      buffer[n++] = *f++;
      continue;
    }
    f++;
    if (*f == '-') f++;
    bool zero = false;
    int width = 0;
    if (*f == '*') {
      width = args.i4(args.src, args.count, index);
      f++;
    } else {
      zero = *f == '0';
      width = read_count(f);
    }
    int precision = -1;
    if (*f == '.') {
      f++;
      precision = 0;
      if (*f == '*') {
        precision = args.i4(args.src, args.count, index);
        f++;
      } else {
        precision = read_count(f);
      }
    }
    bool is_long = *f == 'l';
    if (is_long) f++;
    char conv = *f;
    if (conv) f++;
    if (conv == 's') {
      const char* text = args.str(args.src, args.count, index);
      if (!text) text = "(null)";
      int len = static_cast<int>(strlen(text));
      if (precision >= 0 && precision < len) len = precision;
      if (len > cap - n) len = cap - n;
      memcpy(buffer + n, text, len);
      n += len;
    } else if (conv == 'd' || conv == 'u' || conv == 'x') {
      char digits[32];
      if (is_long) {
        snprintf(digits, sizeof digits, "%" PRId64, args.i8(args.src, args.count, index));
      } else {
        int64_t v = args.i4(args.src, args.count, index);
        if (conv == 'd') snprintf(digits, sizeof digits, "%" PRId64, v);
        else if (conv == 'u') snprintf(digits, sizeof digits, "%" PRIu64, static_cast<uint64_t>(v));
        else snprintf(digits, sizeof digits, "%" PRIx64, static_cast<uint64_t>(v));
      }
      int len = static_cast<int>(strlen(digits));
      if (len > cap - n) break;
      int pad = width - len;
      if (pad > cap - n - len) pad = cap - n - len;
      for (; pad > 0; pad--) buffer[n++] = zero ? '0' : ' ';
      memcpy(buffer + n, digits, len);
      n += len;
    } else {
      buffer[n++] = '%';
      if (!conv) break;
    }
  }
  buffer[n] = 0;
  return n;
}
